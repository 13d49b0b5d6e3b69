/*
 * Runs tryParseDecimal over a table of user inputs with the expected canonical text, then checks
 * the prefill text and the quotient conversion. A null `out` marks input that must give an absent
 * result.
 */
#include "core/money/decimal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TEST(DecimalText, TryParseReadsUserInput) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: absent
    };
    // Traces: "1,000e3" loses its comma and is parsed as "1000e3", giving 1000000. "1,0000" fails
    // because a fourth digit follows the group, and "1e1,000" because the leading digits are
    // followed by 'e' instead of a comma.
    const std::vector<Case> cases = {
        {" 1.5", "1.5"},
        {"\t-2.50 \n", "-2.5"},
        {"\xC2\xA0"
         "7\xE3\x80\x80",
         "7"},  // no-break space and ideographic space
        {"1,000", "1000"},
        {"1,234.50", "1234.5"},
        {"-1,234,567.891", "-1234567.891"},
        {"+12,345", "12345"},
        {"1,000e3", "1000000"},
        {"", nullptr},
        {"   ", nullptr},
        {",", nullptr},
        {"abc", nullptr},
        {"1.2.3", nullptr},
        // A comma is a thousands separator only; a decimal comma is not a number.
        {"12,5", nullptr},
        {"0,5", nullptr},
        {"1,00", nullptr},
        {"1,0000", nullptr},
        {"1234,567", nullptr},
        {",123", nullptr},
        {"1,,000", nullptr},
        {"1,000,", nullptr},
        {"1.000,5", nullptr},
        {"1,000.000,5", nullptr},
        {"1e1,000", nullptr},
        {"1 000", nullptr},
        {"1e999999999", nullptr},
    };
    for (const auto& c : cases) {
        // Wrapping the literal makes "" a present but empty text, unlike the std::nullopt checked
        // after the loop.
        const auto d = tryParseDecimal(std::string_view(c.in));
        if (c.out == nullptr) {
            EXPECT_FALSE(d.has_value()) << c.in;
        } else {
            ASSERT_TRUE(d.has_value()) << c.in;
            EXPECT_EQ(d->toString(), c.out) << c.in;
        }
    }
    EXPECT_FALSE(tryParseDecimal(std::nullopt).has_value());
    EXPECT_FALSE(tryParseDecimal(std::string(10 * 1024 * 1024, '9')).has_value());
    // The length is compared with the cap before trimming, so a text over the cap is refused
    // without scanning its spaces.
    EXPECT_FALSE(tryParseDecimal(std::string(10 * 1024 * 1024, ' ')).has_value());
}

TEST(DecimalText, PlainTextAndQuotients) {
    EXPECT_EQ(plainDecimal(Decimal("2.50")), "2.5");
    EXPECT_EQ(plainDecimal(Decimal("100")), "100");
    EXPECT_EQ(plainDecimal(Decimal("0.1") + Decimal("0.2")), "0.3");
    EXPECT_EQ(quotientToDecimal(Decimal(1) / Decimal(8), 12).toString(), "0.125");
    EXPECT_EQ(quotientToDecimal(Decimal(1) / Decimal(3), 12).toString(), "0.333333333333");
    // The digits are cut, not rounded: rounding would end in 7.
    EXPECT_EQ(quotientToDecimal(Decimal(-2) / Decimal(3), 12).toString(), "-0.666666666666");
    // An ending expansion is exact beyond the requested places.
    EXPECT_EQ(quotientToDecimal(Decimal(1) / Decimal(8192), 4).toString(), "0.0001220703125");
}

}  // namespace
}  // namespace qv
