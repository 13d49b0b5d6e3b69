#include "core/text/exact_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

using json = nlohmann::json;

TEST(ExactJson, FloatsKeepTheirSourceTextAndEverythingElseIsAsParsed) {
    const auto doc =
        parseExactJson(R"({"a":0.1,"b":[1,-2,3.50,{"c":1E+2}],"d":"0.1","e":true,"f":null,"g":18446744073709551615,)"
                       R"("h":-9223372036854775808,"i":18446744073709551616})");
    ASSERT_TRUE(doc);
    const json expected = {
        {"a", "0.1"},   {"b", {1, -2, "3.50", {{"c", "1E+2"}}}}, {"d", "0.1"},     {"e", true},
        {"f", nullptr}, {"g", 18446744073709551615ULL},          {"h", INT64_MIN}, {"i", "18446744073709551616"}};
    EXPECT_EQ(*doc, expected);
    EXPECT_TRUE((*doc)["g"].is_number_unsigned());
}

TEST(ExactJson, TopLevelValuesDuplicateKeysAndMalformedText) {
    EXPECT_EQ(parseExactJson("2.5"), json("2.5"));
    EXPECT_EQ(parseExactJson(" [] "), json::array());
    EXPECT_EQ(parseExactJson(R"({"k":1,"k":2})"), (json{{"k", 2}}));  // the last one wins, as in json::parse
    for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "01", "1.", "nan", "{\"a\" 1}"})
        EXPECT_FALSE(parseExactJson(bad)) << bad;
}

TEST(ExactJson, FractionsTruncatedFromTheirText) {
    const auto doc = parseExactJson(R"({"a":3.99,"b":-0.5,"c":1E+2,"d":2.5e-1,"e":7,"f":"7.5","g":1e19,)"
                                    R"("h":-9223372036854775808.9,"i":0.00000000000000000000000123e30})",
                                    ExactJsonFractions::truncated);
    ASSERT_TRUE(doc);
    const json expected = {{"a", 3},     {"b", 0},      {"c", 100},       {"d", 0},      {"e", 7},
                           {"f", "7.5"}, {"g", "1e19"}, {"h", INT64_MIN}, {"i", 1230000}};
    EXPECT_EQ(*doc, expected);
    EXPECT_EQ(truncateJsonNumberText("99999999999999999999e-1"), std::nullopt);
    EXPECT_EQ(truncateJsonNumberText("9223372036854775807.99"), INT64_MAX);
    EXPECT_EQ(truncateJsonNumberText("0e999999"), 0);
    EXPECT_EQ(truncateJsonNumberText("1e999999999999"), std::nullopt);
    EXPECT_EQ(truncateJsonNumberText("1e-999999999999"), 0);
}

TEST(ExactJson, DeepNestingDoesNotOverflowTheStack) {
    std::string deep(100000, '[');
    deep += "0.5";
    deep.append(100000, ']');
    const auto doc = parseExactJson(deep);
    ASSERT_TRUE(doc);
    const json* inner = &*doc;
    for (int i = 0; i < 100000; ++i) inner = &(*inner)[0];
    EXPECT_EQ(*inner, "0.5");
}

}  // namespace
}  // namespace qv
