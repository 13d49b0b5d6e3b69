#include "core/market_data/provider/provider_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

TEST(ProviderTextTest, GbkDecodesAndReplacesBadBytes) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"", ""},
        {"abc,1.5", "abc,1.5"},
        {"\xb9\xf3\xd6\xdd\xc3\xa9\xcc\xa8", "贵州茅台"},
        {"\xb8\xdb\xd4\xaa"
         "R",
         "港元R"},
        {"a\x81\x7f"
         "b",
         "a\xef\xbf\xbd\x7f"
         "b"},                                             // a lead byte without its trail byte
        {"\xb9\xf3\xd6", "贵\xef\xbf\xbd"},                // cut in the middle of a character
        {std::string("x\0y", 3), std::string("x\0y", 3)},  // NUL passes as itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeGbk(c.bytes), c.text);
    }
    // Nothing but garbage still decodes, one replacement per bad sequence at most.
    const std::string junk(1000, '\xff');
    const std::string decoded = decodeGbk(junk);
    EXPECT_FALSE(decoded.empty());
    EXPECT_LE(decoded.size(), 3 * junk.size());
}

TEST(ProviderTextTest, LogSafeDropsControlsAndLineBreaks) {
    EXPECT_EQ(logSafe("a\r\nb\tc\x1b[0m\x7f"), "abc[0m");
    EXPECT_EQ(logSafe("x\xc2\x85y\xe2\x80\xa8z\xe2\x80\xa9"), "xyz");  // NEL, line and paragraph separators
    EXPECT_EQ(logSafe("腾讯 Holdings é"), "腾讯 Holdings é");
}

TEST(ProviderTextTest, DecimalsComeFromTheNumbersText) {
    using json = nlohmann::json;
    EXPECT_EQ(jsonDecimal(json(42)), Decimal(42));
    EXPECT_EQ(jsonDecimal(json(std::uint64_t{18446744073709551615u})), Decimal("18446744073709551615"));
    EXPECT_EQ(jsonDecimal(json("0.1")), Decimal("0.1"));
    EXPECT_EQ(jsonDecimal(json("1e999999999")), std::nullopt);  // beyond the reader's bounds
    EXPECT_EQ(jsonDecimal(json(" 1")), std::nullopt);
    EXPECT_EQ(jsonDecimal(json(true)), std::nullopt);
    EXPECT_EQ(jsonDecimal(json::object()), std::nullopt);
    EXPECT_EQ(jsonDecimal(json()), std::nullopt);
}

TEST(ProviderTextTest, DistinctHitsPreferTheOneWithAMic) {
    auto hit = [](std::string symbol, std::optional<std::string> mic, std::string name,
                  std::optional<std::string> currency = "CNY") {
        SearchResult r;
        r.symbol = std::move(symbol);
        r.type = "equity";
        r.mic = std::move(mic);
        r.currency = std::move(currency);
        r.name = std::move(name);
        return r;
    };
    std::vector<SearchResult> hits;
    addDistinctHit(hits, hit("A", std::nullopt, "first"));
    addDistinctHit(hits, hit("B", "XSHG", "b"));
    addDistinctHit(hits, hit("A", "XSHE", "second"));        // replaces the MIC-less one in its place
    addDistinctHit(hits, hit("A", std::nullopt, "third"));   // no MIC: dropped
    addDistinctHit(hits, hit("A", "XSHG", "fourth"));        // another MIC: kept
    addDistinctHit(hits, hit("A", "XSHE", "fifth", "USD"));  // another currency: kept
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].name, "second");
    EXPECT_EQ(hits[1].name, "b");
    EXPECT_EQ(hits[2].name, "fourth");
    EXPECT_EQ(hits[3].name, "fifth");
}

}  // namespace
}  // namespace qv
