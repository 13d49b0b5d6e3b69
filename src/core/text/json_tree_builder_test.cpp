#include "core/text/json_tree_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
namespace {

using TreeBuilderJson = nlohmann::ordered_json;

// Source numbers as text values; every repeated name kept.
struct TreeBuilderKeepEach {
    static TreeBuilderJson sourceNumber(const std::string& text) { return "#" + text; }
    static constexpr bool kAcceptsBinary = false;
    static constexpr JsonRepeatedNames kRepeatedNames = JsonRepeatedNames::keepEach;
};
// Source numbers as themselves in an array; the last value of a name at its first place.
struct TreeBuilderLastValue {
    static TreeBuilderJson sourceNumber(const std::string& text) { return TreeBuilderJson::array({text}); }
    static constexpr bool kAcceptsBinary = true;
    static constexpr JsonRepeatedNames kRepeatedNames = JsonRepeatedNames::lastValueAtFirstPlace;
};

template <class Policy>
std::optional<std::string> treeBuilderRead(std::string_view text) {
    TreeBuilderJson root;
    JsonTreeBuilder<TreeBuilderJson, Policy> builder(root);
    try {
        if (!TreeBuilderJson::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return root.dump();
}

TEST(JsonTreeBuilder, BuildsTheDocumentAsEachReaderWantsIt) {
    const struct {
        std::string_view text;
        std::optional<std::string> keepEach;
        std::optional<std::string> lastValue;
    } cases[] = {
        // Member order as written, at every depth; 64-bit integers as numbers.
        {R"({"b":[1,{"z":null,"a":true}],"a":-9223372036854775808,"c":18446744073709551615})",
         R"({"b":[1,{"z":null,"a":true}],"a":-9223372036854775808,"c":18446744073709551615})",
         R"({"b":[1,{"z":null,"a":true}],"a":-9223372036854775808,"c":18446744073709551615})"},
        // Fractions, exponents and integers beyond 64 bits reach the policy as their source text.
        {R"([0.10,1e3,123456789012345678901234567890])", R"(["#0.10","#1e3","#123456789012345678901234567890"])",
         R"([["0.10"],["1e3"],["123456789012345678901234567890"]])"},
        // A repeated name: every member kept, or the last value at the first place.
        {R"({"a":1,"b":{"x":1},"a":{"y":2},"c":3})", R"({"a":1,"b":{"x":1},"a":{"y":2},"c":3})",
         R"({"a":{"y":2},"b":{"x":1},"c":3})"},
        {R"("text")", R"("text")", R"("text")"},
        // Not one document.
        {"", std::nullopt, std::nullopt},
        {R"({"a":1)", std::nullopt, std::nullopt},
        {"[1] 2", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(treeBuilderRead<TreeBuilderKeepEach>(c.text), c.keepEach) << c.text;
        EXPECT_EQ(treeBuilderRead<TreeBuilderLastValue>(c.text), c.lastValue) << c.text;
    }
}

// A lookup in an object with a repeated name finds the first member.
TEST(JsonTreeBuilder, ALookupFindsTheFirstOfKeptRepeats) {
    TreeBuilderJson root;
    JsonTreeBuilder<TreeBuilderJson, TreeBuilderKeepEach> builder(root);
    const std::string_view text = R"({"a":1,"a":2})";
    ASSERT_TRUE(TreeBuilderJson::sax_parse(text.begin(), text.end(), &builder));
    EXPECT_EQ(root.size(), 2u);
    EXPECT_EQ(root.at("a"), 1);
}

// Only a binary-reading format gives binary values: the policy says whether they are taken.
TEST(JsonTreeBuilder, BinaryValuesOnlyWhereThePolicyTakesThem) {
    const std::vector<std::uint8_t> cbor = {0x42, 0x01, 0x02};  // a byte string of two bytes
    TreeBuilderJson refused, taken;
    JsonTreeBuilder<TreeBuilderJson, TreeBuilderKeepEach> refusing(refused);
    JsonTreeBuilder<TreeBuilderJson, TreeBuilderLastValue> taking(taken);
    EXPECT_FALSE(TreeBuilderJson::sax_parse(cbor, &refusing, TreeBuilderJson::input_format_t::cbor));
    ASSERT_TRUE(TreeBuilderJson::sax_parse(cbor, &taking, TreeBuilderJson::input_format_t::cbor));
    ASSERT_TRUE(taken.is_binary());
    EXPECT_EQ(taken.get_binary(), (std::vector<std::uint8_t>{1, 2}));
}

}  // namespace
}  // namespace qv
