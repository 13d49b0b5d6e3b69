#include "kernel/ordered_map.h"

#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Keys as long as the kernel's ids, so that a lookup by view cannot lean on short-string storage.
std::string keyOf(int i) {
    return "account-" + intText(i) + "-0000-4000-8000-000000000000";
}

// Maps small enough to be searched in order and large enough to be indexed must behave alike,
// whether filled by put or, with keys known to be new, by putAbsent.
TEST(InsertionOrderedMap, KeepsInsertionOrderAndFindsEveryKeyAtEverySize) {
    const std::vector<int> sizes = {0, 1, 7, 8, 9, 10, 16, 17, 40};
    for (std::size_t run = 0; run < 2 * sizes.size(); ++run) {
        const int size = sizes[run % sizes.size()];
        const bool absent = run >= sizes.size();
        SCOPED_TRACE(::testing::Message() << size << (absent ? " putAbsent" : " put"));
        InsertionOrderedMap<int> map;
        // Inserted in descending order, so that insertion order differs from key order.
        for (int i = size - 1; i >= 0; --i) absent ? map.putAbsent(keyOf(i), i * 10) : map.put(keyOf(i), i * 10);
        ASSERT_EQ(map.size(), static_cast<std::size_t>(size));
        int expected = size - 1;
        for (const auto& [key, value] : map) {
            EXPECT_EQ(key, keyOf(expected));
            EXPECT_EQ(value, expected * 10);
            --expected;
        }
        for (int i = 0; i < size; ++i) {
            const std::string key = keyOf(i);
            const int* found = map.find(std::string_view(key));
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(*found, i * 10);
        }
        EXPECT_EQ(map.find(keyOf(size)), nullptr);
        EXPECT_EQ(map.find(""), nullptr);
        EXPECT_FALSE(map.contains(keyOf(-1)));
    }
}

TEST(InsertionOrderedMap, PuttingAKeyAgainReplacesItsValueInItsFirstPlace) {
    for (int size : {3, 12, 20}) {
        SCOPED_TRACE(size);
        InsertionOrderedMap<std::string> map;
        for (int i = 0; i < size; ++i) map.put(keyOf(i), "v" + intText(i));
        map.put(keyOf(1), "replaced");
        map.put(keyOf(size), "last");
        ASSERT_EQ(map.size(), static_cast<std::size_t>(size + 1));
        const std::vector<std::string> keys = map.keys();
        EXPECT_EQ(keys[1], keyOf(1));
        EXPECT_EQ(keys.back(), keyOf(size));
        EXPECT_EQ(*map.find(keyOf(1)), "replaced");
        EXPECT_EQ(*map.find(keyOf(size)), "last");
        EXPECT_EQ(*map.find(keyOf(0)), "v0");
    }
}

// A copy is a map of its own: growing it past the index threshold leaves the original as it was.
TEST(InsertionOrderedMap, ACopyGrowsAndChangesApartFromItsOriginal) {
    InsertionOrderedMap<int> original;
    for (int i = 0; i < 8; ++i) original.put(keyOf(i), i);
    InsertionOrderedMap<int> copy = original;
    for (int i = 8; i < 20; ++i) copy.put(keyOf(i), i);
    *copy.find(keyOf(3)) = 300;
    EXPECT_EQ(original.size(), 8u);
    EXPECT_EQ(*original.find(keyOf(3)), 3);
    EXPECT_EQ(original.find(keyOf(12)), nullptr);
    EXPECT_EQ(*copy.find(keyOf(3)), 300);
    EXPECT_EQ(*copy.find(keyOf(12)), 12);
    // And a copy of an indexed map finds through its own index.
    InsertionOrderedMap<int> again = copy;
    copy.put(keyOf(30), 30);
    EXPECT_EQ(again.find(keyOf(30)), nullptr);
    EXPECT_EQ(*again.find(keyOf(19)), 19);
}

}  // namespace
}  // namespace qv
