/*
 * Checks number output and input under two locales, so that a conversion which picked up the
 * decimal comma would fail in the second run. The tests of the two JSON repair functions run once,
 * on fixed texts that already hold the comma. Tables pair each input with its exact text or with
 * nullopt, and a failing row prints its input.
 */
#include "core/text/number_text.h"

#include "support/scoped_locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace qv {
namespace {

// Each check runs under the C locale of the test program and again under a decimal-comma locale.
template <class Check>
void inBothLocales(Check check) {
    check();
    QV_FORCE_LOCALE("de_DE.UTF-8");
    check();
}

TEST(NumberText, WritesWithAPointWhateverTheLocale) {
    inBothLocales([] {
        // Written as a subtraction because 9223372036854775808 does not fit a long long before the
        // minus is applied.
        EXPECT_EQ(intText(-9223372036854775807LL - 1), "-9223372036854775808");
        EXPECT_EQ(intText(std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
        EXPECT_EQ(intText(1234567), "1234567");  // no grouping
        // Negative values that round to zero keep their sign, as -0.004 does. The last row rounds
        // down because the digits after the eighth decimal are 359.
        const struct {
            double value;
            int decimals;
            std::string want;
        } fixed[] = {
            {38.0, 2, "38.00"},      {187.25, 1, "187.2"},   {0.125, 2, "0.12"},  // an exact tie goes to even
            {-0.004, 2, "-0.00"},    {2.5, 0, "2"},          {1234567.891, 8, "1234567.89100000"},
            {1e300, 2, ""},  // checked below: longer than the buffers it used to be written into
            {-0.02912621359, 8, "-0.02912621"},
        };
        for (const auto& c : fixed) {
            // The same literal stands in the table, so the exact comparison picks out that row.
            // Its text has 301 integer digits, a point and two decimals, 304 characters in all;
            // only its start and end are compared, as the digits between follow the binary value.
            if (c.value == 1e300) {
                const std::string text = fixedText(c.value, c.decimals);
                EXPECT_EQ(text.size(), 304u);
                EXPECT_EQ(text.substr(0, 4), "1000");
                EXPECT_EQ(text.substr(301), ".00");
                continue;
            }
            EXPECT_EQ(fixedText(c.value, c.decimals), c.want) << c.value;
        }
        EXPECT_EQ(fixedText(std::numeric_limits<double>::infinity(), 2), "inf");
        // Seventeen digits show that the stored double is not exactly 0.1, while the shortest form
        // below needs only one.
        EXPECT_EQ(generalText(0.1, 17), "0.10000000000000001");
        EXPECT_EQ(generalText(1e21, 17), "1e+21");
        EXPECT_EQ(shortestText(0.1), "0.1");
        EXPECT_EQ(shortestText(-2.5e-7), "-2.5e-07");
    });
}

TEST(NumberText, ReadsAPointWhateverTheLocale) {
    inBothLocales([] {
        EXPECT_EQ(parseDouble("187.25"), 187.25);
        EXPECT_EQ(parseDouble("+1e3"), 1000.0);
        EXPECT_EQ(parseDouble("-0.5"), -0.5);
        // Each text breaks one rule: nothing to read, a comma, a blank on either side, two signs,
        // a second point, letters, or a sign alone.
        for (const char* bad : {"", "187,25", " 1", "1 ", "+-1", "1.2.3", "abc", "+"})
            EXPECT_EQ(parseDouble(bad), std::nullopt) << bad;
        // Out of range is still a number, so the optional holds a value and may be dereferenced.
        EXPECT_TRUE(std::isinf(*parseDouble("1e999")));
        EXPECT_EQ(parseDouble("1e-999"), 0.0);

        // Lenient: the number at the start, after blanks; 0 where there is none.
        EXPECT_EQ(leadingDouble("  12.5abc"), 12.5);
        // Reading stops at the comma, which is no decimal mark here in either locale.
        EXPECT_EQ(leadingDouble("187,25"), 187.0);
        EXPECT_EQ(leadingDouble("x1"), 0.0);
        EXPECT_EQ(leadingDouble(""), 0.0);

        EXPECT_EQ(parseInt64("-42"), -42);
        // One more than the largest 64-bit value: refused, not wrapped or cut to the limit.
        EXPECT_EQ(parseInt64("9223372036854775808"), std::nullopt);
        EXPECT_EQ(parseInt64("4x"), std::nullopt);
        EXPECT_EQ(parseInt64(""), std::nullopt);
    });
}

TEST(NumberText, JsonNumberTokensGetTheirPointBack) {
    EXPECT_EQ(jsonNumberTokenText("187,25"), "187.25");
    EXPECT_EQ(jsonNumberTokenText("-1,5E+07"), "-1.5E+07");
    EXPECT_EQ(jsonNumberTokenText("2.5e-1"), "2.5e-1");
    EXPECT_EQ(jsonNumberTokenText("42"), "42");
}

TEST(NumberText, DecimalCommaRepairMendsOnlyTheUnambiguousForm) {
    // In the row with the escaped quote, 1,5 is still part of the name and must survive. The row
    // with a blank after the comma stays as it is because the digit has to follow at once.
    const struct {
        const char* text;
        std::optional<std::string> want;
    } cases[] = {
        {R"({"limitAmount":250000,0,"x":1})", R"({"limitAmount":250000.0,"x":1})"},
        {R"({"a":-0,125})", R"({"a":-0.125})"},
        {R"({"a": 1,5e-7 , "b":{"c":2,25}})", R"({"a": 1.5e-7 , "b":{"c":2.25}})"},
        {R"([{"a":1,5},{"b":"3,5"}])", R"([{"a":1.5},{"b":"3,5"}])"},
        // Nothing to mend: valid text, a comma before a key, inside an array or a string, a point already there.
        {R"({"a":1,"b":2})", std::nullopt},
        {R"([1,5])", std::nullopt},
        {R"({"a":[1,5]})", std::nullopt},
        {R"({"a":"1,5","b,1":2})", std::nullopt},
        {R"({"a":1.5,0})", std::nullopt},
        {R"({"a":1, 5})", std::nullopt},
        {R"({"a":1,5 "b"})", std::nullopt},
        {R"({"a\":1,5":2})", std::nullopt},
        {"", std::nullopt},
        {R"({"a":1,)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(repairDecimalCommaJson(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace qv
