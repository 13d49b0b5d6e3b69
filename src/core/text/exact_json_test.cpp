/*
 * Pins down what the exact reader accepts, what it makes of each number and how it reports a
 * refusal. The first tests compare whole documents in the three fraction modes, the middle ones
 * probe the depth and text limits on both sides of their bounds, and the last runs seeds and
 * random mutations through a shared rule check. That check answers with an empty string when an
 * input keeps the rules.
 */
#include "core/text/exact_json.h"

#include "core/text/number_text.h"
#include "fuzz/exact_json_fuzz_check.h"
#include "support/scoped_locale.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

using json = nlohmann::json;

TEST(ExactJson, FloatsKeepTheirSourceTextAndEverythingElseIsAsParsed) {
    // The member g is 2^64 - 1, the largest unsigned 64-bit value, and stays a number; i is one
    // more and becomes text.
    const auto doc =
        parseExactJson(R"({"a":0.1,"b":[1,-2,3.50,{"c":1E+2}],"d":"0.1","e":true,"f":null,"g":18446744073709551615,)"
                       R"("h":-9223372036854775808,"i":18446744073709551616})");
    ASSERT_TRUE(doc);
    const json expected = {
        {"a", "0.1"},   {"b", {1, -2, "3.50", {{"c", "1E+2"}}}}, {"d", "0.1"},     {"e", true},
        {"f", nullptr}, {"g", 18446744073709551615ULL},          {"h", INT64_MIN}, {"i", "18446744073709551616"}};
    EXPECT_EQ(*doc, expected);
    // Numbers of different integer types can compare equal in the library, so the type is checked
    // separately.
    EXPECT_TRUE((*doc)["g"].is_number_unsigned());
}

TEST(ExactJson, FractionsKeepTheirPointUnderADecimalCommaLocale) {
    // This locale writes the decimal point as a comma, which must not leak into the kept text or
    // cut the truncation short.
    QV_FORCE_LOCALE("de_DE.UTF-8");
    const auto doc = parseExactJson(R"({"price":187.25,"tiny":1.5e-7,"list":[-0.5,2E+3]})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(*doc, (json{{"price", "187.25"}, {"tiny", "1.5e-7"}, {"list", {"-0.5", "2E+3"}}}));
    EXPECT_EQ(parseExactJson(R"({"v":3.9,"w":-7.9})", ExactJsonFractions::truncated), (json{{"v", 3}, {"w", -7}}));
}

TEST(ExactJson, TopLevelValuesDuplicateKeysAndMalformedText) {
    // A lone number has no container around it, so this covers placing a value directly at the
    // root.
    EXPECT_EQ(parseExactJson("2.5"), json("2.5"));
    EXPECT_EQ(parseExactJson(" [] "), json::array());
    EXPECT_EQ(parseExactJson(R"({"k":1,"k":2})"), (json{{"k", 2}}));  // the last one wins, as in json::parse
    for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "01", "1.", "nan", "{\"a\" 1}"})
        EXPECT_FALSE(parseExactJson(bad)) << bad;
}

TEST(ExactJson, FractionsTruncatedFromTheirText) {
    // In g, 1e19 has 20 digits before the point and keeps its text. In i, one integer digit plus
    // exponent 30 less 24 leading zeros leaves 7 digits: 123 padded to 1230000.
    const auto doc = parseExactJson(R"({"a":3.99,"b":-0.5,"c":1E+2,"d":2.5e-1,"e":7,"f":"7.5","g":1e19,)"
                                    R"("h":-9223372036854775808.9,"i":0.00000000000000000000000123e30})",
                                    ExactJsonFractions::truncated);
    ASSERT_TRUE(doc);
    const json expected = {{"a", 3},     {"b", 0},      {"c", 100},       {"d", 0},      {"e", 7},
                           {"f", "7.5"}, {"g", "1e19"}, {"h", INT64_MIN}, {"i", 1230000}};
    EXPECT_EQ(*doc, expected);
    // Shifting the point leaves 19 nines, which pass the digit count but exceed INT64_MAX, so the
    // later range check must refuse them.
    EXPECT_EQ(truncateJsonNumberText("99999999999999999999e-1"), std::nullopt);
    EXPECT_EQ(truncateJsonNumberText("9223372036854775807.99"), INT64_MAX);
    EXPECT_EQ(truncateJsonNumberText("0e999999"), 0);
    // The exponent stops accumulating at 9999999 instead of overflowing, which is still far out of
    // range; with a minus sign, as below, it gives zero.
    EXPECT_EQ(truncateJsonNumberText("1e999999999999"), std::nullopt);
    EXPECT_EQ(truncateJsonNumberText("1e-999999999999"), 0);
}
TEST(ExactJson, TaggedFractionsStayApartFromTexts) {
    const auto doc = parseExactJson(R"({"a":0.0,"b":"0.0","c":[2.50],"d":7,"e":18446744073709551616})",
                                    ExactJsonFractions::tagged);
    ASSERT_TRUE(doc);
    // Checks the binary tag before reading the bytes back as text.
    auto text = [](const json& v) {
        EXPECT_TRUE(v.is_binary());
        return std::string(v.get_binary().begin(), v.get_binary().end());
    };
    EXPECT_EQ(text((*doc)["a"]), "0.0");
    EXPECT_EQ((*doc)["b"], json("0.0"));
    EXPECT_EQ(text((*doc)["c"][0]), "2.50");
    EXPECT_EQ((*doc)["d"], json(7));
    EXPECT_EQ(text((*doc)["e"]), "18446744073709551616");
}

// A deep answer used to be read whole, and copying or writing it overflowed the stack.
TEST(ExactJson, NestingBeyondTheLimitIsRefusedWithItsReason) {
    // Puts 0.5 inside the given number of repeated openings, so an accepted document has a known
    // innermost value.
    auto nested = [](int levels, const std::string& open, const std::string& close) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += open;
        text += "0.5";
        for (int i = 0; i < levels; ++i) text += close;
        return text;
    };
    const int limit = kMaxExactJsonDepth;
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {nested(limit, "[", "]"), true},
        {nested(limit, "{\"a\":", "}"), true},
        {nested(limit + 1, "[", "]"), false},
        {nested(limit + 1, "{\"a\":", "}"), false},
        {nested(80'000, "[", "]"), false},
        {nested(80'000, "[{\"k\":", "}]"), false},
        {std::string(1'000'000, '['), false},               // unterminated as well
        {"[\"" + std::string(100'000, '[') + "\"]", true},  // brackets inside a text do not nest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + "... (" + intText(c.text.size()) + " bytes)");
        // Fresh for each case, because an accepted text leaves it untouched and old flags would
        // carry over.
        ExactJsonFailure failure;
        const auto doc = parseExactJson(c.text, ExactJsonFractions::asText, &failure);
        EXPECT_EQ(doc.has_value(), c.accepted);
        if (c.accepted) continue;
        // Holds for the unterminated text too: the bracket at level 257 stops the parse long
        // before the missing end is noticed.
        EXPECT_TRUE(failure.tooDeep);
        EXPECT_EQ(failure.reason, "JSON nested deeper than 256 levels");
    }
    // At the limit the innermost value is there, and the document can be copied and written.
    const auto deepest = parseExactJson(nested(limit, "[", "]"));
    ASSERT_TRUE(deepest);
    const json copy = *deepest;
    const json* inner = &copy;
    // Walks down one array per level, which proves that none was lost or flattened.
    for (int i = 0; i < limit; ++i) inner = &(*inner)[0];
    EXPECT_EQ(*inner, "0.5");
    // 256 opening and 256 closing brackets, plus five characters for "0.5" with its quotes.
    EXPECT_EQ(copy.dump().size(), 2u * limit + 5);
}

TEST(ExactJson, ATextBeyondItsLimitIsRefusedWithWhereItStands) {
    // Texts of exactly four bytes must pass and those of five must fail, so the bound itself is
    // allowed.
    const ExactJsonLimits limits{4};
    // The expected paths also cover an index counted after an empty array, a key reported as its
    // object, and a root text, whose path is empty.
    struct Case {
        const char* text;
        const char* path;  // nullptr: accepted
    } cases[] = {
        {R"({"a":"1234","b":["12","1234"]})", nullptr},
        {R"({"a":"12345"})", "a"},
        {R"({"a":{"b":[1,{"c":"12345"}]}})", "a.b[1].c"},
        {R"([[], ["x", "12345"]])", "[1][1]"},
        {R"({"a":[{"12345":1}]})", "a[0]"},  // a key: its object
        {R"("12345")", ""},
    };
    for (const auto& c : cases) {
        ExactJsonFailure failure;
        const auto doc = parseExactJson(c.text, ExactJsonFractions::asText, &failure, limits);
        EXPECT_EQ(doc.has_value(), c.path == nullptr) << c.text;
        // Tied to the path so that an accepted text must also leave the flag unset.
        EXPECT_EQ(failure.textTooLong, c.path != nullptr) << c.text;
        if (c.path) {
            EXPECT_EQ(failure.path, c.path) << c.text;
        }
        // Without a limit every one of them reads.
        EXPECT_TRUE(parseExactJson(c.text, ExactJsonFractions::asText)) << c.text;
    }
}

// Both kinds of refusal give no document, so the flag is what tells them apart; the reason is then
// the parser's own message.
TEST(ExactJson, MalformedTextIsNotTakenForDeepText) {
    ExactJsonFailure failure;
    EXPECT_FALSE(parseExactJson("[1,]", ExactJsonFractions::asText, &failure));
    EXPECT_FALSE(failure.tooDeep);
    EXPECT_FALSE(failure.reason.empty());
}

// The fuzz target's rules over deep nesting and a fixed stream of random mutations of real answers.
TEST(ExactJsonFuzzCorpus, DeepAndMutatedInputsKeepTheRules) {
    // The last two seeds nest 301 and exactly 256 levels, one on each side of the limit, so small
    // edits can carry the latter across it.
    const std::vector<std::string> seeds = {
        R"({"chart":{"result":[{"meta":{"currency":"USD","regularMarketPrice":189.98},"timestamp":[1709650800,1709737200],)"
        R"("indicators":{"quote":[{"close":[310.123456789012345678,null],"volume":[1000,2e3]}]}}],"error":null}})",
        R"({"data":{"sh600000":{"day":[["2024-03-05","7.10","7.12","7.20","7.01","123456.000"]]}}})",
        R"([{"d":"2024-03-05","o":"1.5","c":"-0.0","v":"18446744073709551616"},{"d":"x","c":1E+400}])",
        R"({"usd":{"cny":7.1234,"eur":"0.92","k":{"\u00e9\ud83d\ude00":[true,false,null,-0,1e-9999]}}})",
        "[" + std::string(300, '[') + std::string(300, ']') + "]",
        std::string(kMaxExactJsonDepth, '[') + std::string(kMaxExactJsonDepth, ']'),
    };
    for (const auto& seed : seeds) EXPECT_EQ(fuzz::exactJsonViolation(seed), "") << seed.substr(0, 60);

    std::mt19937 random(20260615);  // fixed: every run checks the same inputs
    // The distribution includes both ends, hence n - 1. An n of zero would wrap around to a huge
    // bound, so callers must pass at least one.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    // Structural characters, number parts, letters of the literals and escapes, and two bytes that
    // cannot stand alone in UTF-8.
    const std::string alphabet = "[]{}\",:0123456789.eE+-tfnul \\x\x80\xff";
    for (int round = 0; round < 6000; ++round) {
        std::string text = seeds[pick(seeds.size())];
        // Makes one to four edits and stops early if an erase empties the text, since there is
        // then no position to pick.
        for (int edits = 1 + static_cast<int>(pick(4)); edits > 0 && !text.empty(); --edits) {
            const std::size_t at = pick(text.size());
            switch (pick(5)) {
            case 0:
                text[at] = alphabet[pick(alphabet.size())];
                break;
            case 1:
                text.insert(at, 1, alphabet[pick(alphabet.size())]);
                break;
            case 2:
                // May ask for more than is left; erase stops at the end of the string.
                text.erase(at, 1 + pick(8));
                break;
            case 3:
                // A run of up to 400 openings can pass the depth limit in a single edit.
                text.insert(at, std::string(1 + pick(400), "[{"[pick(2)]));
                break;
            default:
                // Repeats a piece of the text elsewhere, giving duplicate keys and misplaced
                // fragments. The piece is a copy, so inserting into its source is fine.
                text.insert(at, text.substr(pick(text.size()), 1 + pick(32)));
                break;
            }
        }
        const std::string violation = fuzz::exactJsonViolation(text);
        ASSERT_EQ(violation, "") << "round " << round << ": " << text.substr(0, 200);
    }
}

}  // namespace
}  // namespace qv
