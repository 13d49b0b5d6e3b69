/*
 * Checks case folding, the two comparisons and look-up by view in a string-keyed map.
 */
#include "core/text/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace qv {
namespace {

TEST(Ascii, FoldsOnlyTheAsciiLetters) {
    // The characters @, [, ` and { sit right beside the letter ranges, so a bound off by one would
    // change them.
    EXPECT_EQ(asciiLower("Content-TYPE: Ä\xc3\x84z@[`{"), "content-type: Ä\xc3\x84z@[`{");
    EXPECT_EQ(asciiUpper("gzip; q=0.5 \xc3\xa4"), "GZIP; Q=0.5 \xc3\xa4");
    EXPECT_TRUE(equalsIgnoringAsciiCase("Authorization", "aUTHORIZATION"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("Authorization", "Authorizatio"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xc3\xa4", "\xc3\x84"));  // not ASCII: compared as bytes
    // By raw bytes 'B' comes before 'a'; the result is true only with folding.
    EXPECT_TRUE(lessIgnoringAsciiCase("accept", "B"));
    EXPECT_FALSE(lessIgnoringAsciiCase("ACCEPT", "accept"));
    EXPECT_FALSE(lessIgnoringAsciiCase("accept", "ACCEPT"));
}

TEST(Ascii, TransparentHashFindsStringKeysByView) {
    std::unordered_map<std::string, int, TransparentStringHash, std::equal_to<>> map{{"alpha", 1}};
    const std::string_view key = "alpha-beta";
    // The view ends inside a longer text, so the hash must respect its length.
    ASSERT_NE(map.find(key.substr(0, 5)), map.end());
    EXPECT_EQ(map.find(key.substr(0, 5))->second, 1);
    EXPECT_EQ(map.find(std::string_view("beta")), map.end());
}

}  // namespace
}  // namespace qv
