/*
 * Checks orderRows against std::stable_sort on the same rows, in descending key order, over small
 * hand-made shapes and one large random list. Each payload carries the row's starting position, so
 * two tied rows in the wrong order show as a mismatch.
 */
#include "core/database/row_order.h"

#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace qv::db {
namespace {

struct Item {
    int key;
    std::string payload;  // owns memory, so a lost or doubled move shows
    bool operator==(const Item&) const = default;
};

std::vector<Item> items(const std::vector<int>& keys) {
    std::vector<Item> out;
    for (std::size_t i = 0; i < keys.size(); ++i)
        out.push_back({keys[i], "payload number " + intText(i) + " long enough for the heap"});
    return out;
}

TEST(RowOrderTest, EqualsAStableSortByTheKey) {
    std::mt19937 random(7);
    // In the two-cycle case the places 0 to 6 take their rows from 1, 3, 6, 0, 4, 2, 5: the cycles
    // 0-1-3 and 2-6-5, with place 4 already right.
    const struct {
        const char* name;
        std::vector<int> keys;
    } cases[] = {
        {"empty", {}},
        {"one", {3}},
        {"all equal", {5, 5, 5, 5, 5}},
        {"already ordered", {9, 7, 7, 2, 1}},
        {"reversed", {1, 2, 3, 4, 5, 6}},
        {"two cycles and fixed points", {4, 9, 1, 9, 4, 0, 7}},
        {"random with many ties",
         [&] {
             // 5000 rows over 40 keys leave about 125 rows tied on each key.
             std::vector<int> k(5000);
             for (int& v : k) v = static_cast<int>(random() % 40);
             return k;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = items(c.keys);
        auto expected = rows;
        std::stable_sort(expected.begin(), expected.end(), [](const Item& a, const Item& b) { return a.key > b.key; });
        orderRows(
            rows, [](const Item& r) { return r.key; }, [](int a, int b) { return a > b; });
        EXPECT_EQ(rows, expected);
    }
}

}  // namespace
}  // namespace qv::db
