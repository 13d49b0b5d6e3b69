/*
 * Checks the text helpers on UTF-8 input: ordering by UTF-16 code units, lengths and prefixes
 * counted in those units, trimming of Unicode white space, and case mapping. Several tests walk a
 * table of inputs with hand-written results. The ordering is also held against ICU, first on its
 * table and then on pairs of generated words, so an error in the table or in the comparison shows
 * up as a disagreement. Invalid UTF-8 is expected to act as U+FFFD when it is compared, measured
 * or upper-cased.
 */
#include "core/text/strings.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace qv {
namespace {

// Reduces a comparison result to -1, 0 or 1, because only its sign matters here and two
// implementations may return different magnitudes.
int sign(int v) {
    return (v > 0) - (v < 0);
}

// Reference: ICU's UnicodeString compares by UTF-16 code units.
int referenceCompare(const std::string& a, const std::string& b) {
    return sign(icu::UnicodeString::fromUTF8(a).compare(icu::UnicodeString::fromUTF8(b)));
}

TEST(CompareUtf16, OrdersByCodeUnitsNotCodePoints) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // U+1F600 starts with the unit D83D, which is below E000 although the code point is higher.
    // Comparing the UTF-8 bytes would therefore give 1 for the first astral row instead of -1.
    const Case cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"a", "b", -1},
        {"ab", "abc", -1},
        {"abc", "abc", 0},
        {"B", "a", -1},
        {"\u00e9", "z", 1},
        // An astral character (surrogates D83D DE00) sorts before the BMP characters above U+E000 …
        {"\U0001F600", "\uE000", -1},
        {"\U0001F600", "\uFFFF", -1},
        {"a\U0001F600", "a\uFF01", -1},
        {"\U00010000x", "\uFB01", -1},
        // … but after those below the surrogate range.
        {"\U0001F600", "\uD7FF", 1},
        {"\U0001F600", "\u4E2D", 1},
        {"\U00010000", "\U0010FFFF", -1},
        {"\U0001F600", "\U0001F601", -1},
        {"\U0001F600a", "\U0001F600", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(compareUtf16(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, and equal texts must stay at 0.
        EXPECT_EQ(sign(compareUtf16(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
        // Checks the expected column itself, so that a wrong table row is not blamed on
        // compareUtf16.
        EXPECT_EQ(referenceCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(CompareUtf16, AgreesWithUtf16ReferenceOnMixedText) {
    // The pieces lie on both sides of the surrogate range D800 to DFFF, where code unit order and
    // code point order part.
    const std::vector<std::string> pieces = {"a",      "z",      "\u00e9",     "\u4E2D",     "\uD7FF",    "\uE000",
                                             "\uFFFF", "\uFB01", "\U00010000", "\U0001F600", "\U0010FFFF"};
    // The fixed seed yields the same words on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<std::string> words;
    for (int n = 0; n < 400; ++n) {
        std::string w;
        // Lengths run from 0 to 3 pieces, which lets empty words and shared prefixes occur.
        const int len = static_cast<int>(rng() % 4);
        for (int k = 0; k < len; ++k) w += pieces[rng() % pieces.size()];
        words.push_back(w);
    }
    // 400 words give 160,000 ordered pairs, including each word against itself.
    for (const auto& a : words)
        for (const auto& b : words) ASSERT_EQ(sign(compareUtf16(a, b)), referenceCompare(a, b)) << a << " | " << b;
    // The set drops repeated words and iterates in Utf16Less order, which the ICU reference must
    // also find sorted.
    std::set<std::string, Utf16Less> sorted(words.begin(), words.end());
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                               [](const std::string& a, const std::string& b) { return referenceCompare(a, b) < 0; }));
}

TEST(CompareUtf16, InvalidBytesCountAsReplacementCharacters) {
    EXPECT_EQ(compareUtf16("\xff", "\uFFFD"), 0);
    EXPECT_GT(compareUtf16("a\xff", "a\U0001F600"), 0);      // FFFD after the high surrogate D83D
    EXPECT_GT(compareUtf16("\xe4\xb8", "\xe4\xb8\xad"), 0);  // a cut-off sequence is FFFD, after U+4E2D
    EXPECT_LT(compareUtf16("\xe4\xb8", "\xef\xbf\xbf"), 0);  // … and before U+FFFF
    // Neither byte can start a sequence, so each counts as one replacement character of one unit.
    EXPECT_EQ(utf16Length("\xff\xfe"), 2u);
}

TEST(Utf16Length, CountsSurrogatePairsTwice) {
    EXPECT_EQ(utf16Length(""), 0u);
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length("\u00e9\u4E2D"), 2u);
    EXPECT_EQ(utf16Length("\U0001F600"), 2u);
    EXPECT_EQ(utf16Length("a\U0001F600b"), 4u);
    // U+FFFF is the last character that takes one unit and U+10000 the first that takes two, hence
    // 1 + 2 = 3.
    EXPECT_EQ(utf16Length("\uFFFF\U00010000"), 3u);
}

TEST(Utf16Prefix, CutsByCodeUnitsKeepingPairsWhole) {
    struct Case {
        const char* in;
        size_t units;
        const char* out;
    };
    // The units of "a", U+1F600 and "b" are 1 + 2 + 1. A limit of 2 falls inside the pair, so only
    // "a" is kept, while 3 takes the pair whole. A limit past the end returns the full text.
    const Case cases[] = {
        {"abc", 0, ""},           {"abc", 2, "ab"},
        {"abc", 5, "abc"},        {"\u4E2D\u6587x", 2, "\u4E2D\u6587"},
        {"a\U0001F600b", 2, "a"}, {"a\U0001F600b", 3, "a\U0001F600"},
        {"\U0001F600", 1, ""},    {"", 3, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf16Prefix(c.in, c.units), c.out) << c.in << " " << c.units;
}

TEST(Trim, RemovesUnicodeWhitespaceAtBothEnds) {
    struct Case {
        const char* in;
        const char* both;
        const char* left;
        const char* right;
    };
    // The one-sided results must leave the other end alone, and blanks between kept characters
    // stay. The controls 7F and 1C are kept, unlike tab, vertical tab and form feed.
    const Case cases[] = {
        {"", "", "", ""},
        {"   ", "", "", ""},
        {"abc", "abc", "abc", "abc"},
        {"a", "a", "a", "a"},
        {"abc ", "abc", "abc ", "abc"},
        {" abc", "abc", "abc", " abc"},
        {"a\u3000", "a", "a\u3000", "a"},
        {"\u00A0a", "a", "a", "\u00A0a"},
        {"\x7f \x7f", "\x7f \x7f", "\x7f \x7f", "\x7f \x7f"},
        {" \t\n abc \r\n", "abc", "abc \r\n", " \t\n abc"},
        {"\u00A0a b\u3000", "a b", "a b\u3000", "\u00A0a b"},
        {"\uFEFF\u0085x\u2028\u2029\u202F\u205F\u1680\u200A", "x", "x\u2028\u2029\u202F\u205F\u1680\u200A",
         "\uFEFF\u0085x"},
        {"\v\fx\x1c", "x\x1c", "x\x1c", "\v\fx\x1c"},
        // Not white space: zero-width space, Mongolian vowel separator, stray bytes.
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
        {"\u180Ex", "\u180Ex", "\u180Ex", "\u180Ex"},
        {" \xff ", "\xff", "\xff ", " \xff"},
        {" \xe3\x80 ", "\xe3\x80", "\xe3\x80 ", " \xe3\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim(c.in), c.both) << c.in;
        EXPECT_EQ(trimLeft(c.in), c.left) << c.in;
        EXPECT_EQ(trimRight(c.in), c.right) << c.in;
    }
    EXPECT_TRUE(isBlank(" \u3000\t"));
    EXPECT_FALSE(isBlank(" . "));
}

TEST(CaseMapping, FollowsUnicodeRootLocaleRules) {
    struct Case {
        const char* in;
        const char* lower;
        const char* upper;
    };
    // Mapping can change the length, as when one sharp s becomes SS, so a result cannot be written
    // over its input character by character.
    const Case cases[] = {
        {"MiXeD 123_-", "mixed 123_-", "MIXED 123_-"},
        {"Stra\u00dfe", "stra\u00dfe", "STRASSE"},
        {"\u1E9E", "\u00df", "\u1E9E"},
        // Root locale, not Turkish: dotted capital I lowers to i + combining dot, dotless i uppers to I.
        {"\u0130stanbul", "i\u0307stanbul", "\u0130STANBUL"},
        {"\u0131", "\u0131", "I"},
        {"I", "i", "I"},
        // Final sigma in context.
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3"},
        {"\uFB01x", "\uFB01x", "FIX"},
        {"\u0149", "\u0149", "\u02BCN"},
        {"\u00c9t\u00e9 \U00010428\U00010400", "\u00e9t\u00e9 \U00010428\U00010428",
         "\u00c9T\u00c9 \U00010400\U00010400"},
        {"\u4E2D\u6587", "\u4E2D\u6587", "\u4E2D\u6587"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toLowerCase(c.in), c.lower) << c.in;
        EXPECT_EQ(toUpperCase(c.in), c.upper) << c.in;
    }
    // Invalid bytes become U+FFFD rather than failing.
    EXPECT_EQ(toUpperCase("a\xff"), "A\uFFFD");
}

}  // namespace
}  // namespace qv
