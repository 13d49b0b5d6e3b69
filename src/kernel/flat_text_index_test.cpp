/*
 * Runs the same inserts through the index and a std::unordered_map and compares their answers,
 * then looks up keys that were never put in and uses the index as a set.
 */
#include "kernel/flat_text_index.h"

#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace qv {
namespace {

// Inserts and lookups answer as a map of strings does, across growth, for texts that differ only
// at one end, repeat, or are empty.
TEST(FlatTextIndex, AnswersAsAMapOfTexts) {
    std::vector<std::string> texts = {"", "a", "b", "ab", "ba", std::string(1, '\0'), std::string("a\0b", 3)};
    for (int i = 0; i < 3000; ++i) {
        texts.push_back("7f0c2a1e-0000-4000-8000-" + intText(100000000000 + (i * 7919) % 5000));
    }
    // The index keeps views into texts, so texts must be complete before the first insert: a
    // growing vector could move its short strings. From 16 slots, the ninth insert is the first to
    // double the table.
    FlatTextIndex<int> index;
    std::unordered_map<std::string, int> expected;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto [value, inserted] = index.tryEmplace(texts[i], static_cast<int>(i));
        const auto [slot, added] = expected.try_emplace(texts[i], static_cast<int>(i));
        ASSERT_EQ(inserted, added) << i;
        ASSERT_EQ(*value, slot->second) << i;
    }
    EXPECT_EQ(index.size(), expected.size());
    for (const auto& [text, value] : expected) {
        const int* found = index.find(text);
        ASSERT_NE(found, nullptr) << text;
        EXPECT_EQ(*found, value);
    }
    const std::string absent[] = {"c", "7f0c2a1e-0000-4000-8000-1", "aa", std::string("a\0c", 3)};
    for (const std::string& text : absent) EXPECT_EQ(index.find(text), nullptr) << text;

    FlatTextIndex<NoValue> set(2);
    // A view with null data is stored as an empty text, because null data marks a free slot; ""
    // then equals it and is not inserted again.
    EXPECT_TRUE(set.tryEmplace(std::string_view()).second);
    EXPECT_FALSE(set.tryEmplace("").second);
    EXPECT_NE(set.find(std::string_view()), nullptr);
    EXPECT_EQ(set.find("x"), nullptr);
}

}  // namespace
}  // namespace qv
