/*
 * Runs outside JSON through both readers, the one that returns nothing with a reason and the one
 * that throws. Valid text must keep its member order, and bad text must give the expected reason.
 */
#include "core/text/outside_json.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(OutsideJsonTest, ReadsValidDocumentsInOrder) {
    const auto j = parseOutsideJson(R"({"b":1,"a":[{"x":"[[[{"}],"c":null})", "payload");
    EXPECT_EQ(j.dump(), R"({"b":1,"a":[{"x":"[[[{"}],"c":null})");
    // The three levels are the outer object, the array and the object in it.
    EXPECT_EQ(jsonNestingDepth(R"({"a":[{"x":"[[[{\"[["}]})"), 3);  // brackets in strings, escaped quotes
}

TEST(OutsideJsonTest, RefusesBadTextWithAReason) {
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // Exactly 128 levels; the last table row wraps it in one more array to reach 129.
    const std::string limitDeep = std::string(kMaxOutsideJsonDepth, '[') + std::string(kMaxOutsideJsonDepth, ']');
    struct Case {
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"", "parse error"},
        {"{\"a\":", "parse error"},
        {"{} {}", "parse error"},
        {"{\"a\":1,}", "parse error"},
        {"\"\xff\xfe\"", "parse error"},  // not UTF-8
        {deep, "nested deeper than 128 levels"},
        {"[" + limitDeep + "]", "nested deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        std::string error;
        EXPECT_FALSE(tryParseOutsideJson(c.text, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        try {
            // The same text must also fail in the throwing form, with the caller's label in front.
            // Returning normally reaches ADD_FAILURE.
            parseOutsideJson(c.text, "metadata_json");
            ADD_FAILURE() << "accepted";
        } catch (const OutsideJsonError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("metadata_json: ")) << e.what();
        }
    }
    EXPECT_TRUE(tryParseOutsideJson(limitDeep));  // exactly at the limit is fine
}

}  // namespace
}  // namespace qv
