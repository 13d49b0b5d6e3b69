/*
 * Checks the grid rules by comparing the whole layout as one string, so an item that moved
 * unexpectedly fails the test as well. One table covers imports; the other two tests run several
 * changes on the same model, so an expectation builds on the layout left by the steps before it.
 */
#include "features/dashboard/presentation/grid/slot_grid_model.h"

#include "core/text/number_text.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Items = std::vector<SlotGridItem>;

SlotGridItem item(const char* id, int x, int y, int w, int h) {
    return SlotGridItem{.id = id, .x = x, .y = y, .w = w, .h = h};
}

// Lists items in insertion order, not by position, with a space after each one; the expected
// strings need that last space too.
std::string placement(const SlotGridModel& model) {
    std::string out;
    for (const auto& i : model.items())
        out += i.id + "@" + intText(i.x) + "," + intText(i.y) + ":" + intText(i.w) + "x" +
               intText(i.h) + " ";
    return out;
}

TEST(SlotGridModelTest, ImportBringsItemsInsideAndSeparatesOverlapsDeterministically) {
    const struct {
        const char* name;
        Items items;
        int columns;
        const char* expected;
    } cases[] = {
        {"apart", {item("a", 0, 0, 2, 2), item("b", 2, 0, 2, 2)}, 4, "a@0,0:2x2 b@2,0:2x2 "},
        {"same cell: the earlier stays", {item("a", 0, 0, 2, 2), item("b", 0, 0, 2, 2)}, 4, "a@0,0:2x2 b@0,2:2x2 "},
        {"by row first, not insertion", {item("a", 0, 1, 2, 2), item("b", 0, 0, 2, 2)}, 4, "a@0,2:2x2 b@0,0:2x2 "},
        {"chain pushes down", {item("a", 0, 0, 4, 2), item("b", 0, 1, 2, 2), item("c", 0, 2, 2, 2)}, 4,
         "a@0,0:4x2 b@0,2:2x2 c@0,4:2x2 "},
        {"past the last column", {item("a", 3, 0, 2, 2)}, 4, "a@2,0:2x2 "},
        {"wider than the grid", {item("a", 1, 0, 6, 3)}, 4, "a@0,0:4x3 "},
        {"negative cell", {item("a", -3, -2, 2, 2)}, 4, "a@0,0:2x2 "},
        {"clamped onto another", {item("a", 16, 0, 3, 3), item("b", 15, 0, 3, 3)}, 18, "a@15,0:3x3 b@15,3:3x3 "},
    };
    for (const auto& c : cases) {
        // The model starts empty, so the corrections under test come from importItems alone. In
        // the last case a moves from x 16 to 15, onto b, and b then drops to row 3 because a was
        // inserted first.
        SlotGridModel model({}, c.columns);
        model.importItems(c.items);
        EXPECT_EQ(placement(model), c.expected) << c.name;
    }
}

TEST(SlotGridModelTest, TheMovedItemStaysAndTheOthersMoveBelowIt) {
    SlotGridModel model({item("a", 0, 0, 2, 2), item("b", 2, 0, 2, 2), item("c", 0, 2, 4, 2)}, 4);
    // c becomes the anchor at row 0 with height 2, so a and b both land on row 2, side by side.
    EXPECT_TRUE(model.move("c", 0, 0));
    EXPECT_EQ(placement(model), "a@0,2:2x2 b@2,2:2x2 c@0,0:4x2 ");
    EXPECT_FALSE(model.move("c", 0, 0));  // nothing changed
    EXPECT_FALSE(model.move("nobody", 0, 0));
    EXPECT_TRUE(model.move("a", 9, 9));  // kept inside the columns; nothing floats up
    EXPECT_EQ(placement(model), "a@2,9:2x2 b@2,2:2x2 c@0,0:4x2 ");
    EXPECT_EQ(model.itemAt(3, 10)->id, "a");
    EXPECT_EQ(model.itemAt(0, 5), nullptr);
    EXPECT_EQ(model.rowCount(), 11);
}

TEST(SlotGridModelTest, ResizeAsksThePolicyAndPushesNeighbours) {
    SlotGridModel model({item("a", 0, 0, 2, 2), item("b", 2, 0, 2, 2), item("c", 0, 2, 2, 2)}, 4);
    int asked = 0;
    model.setSizePolicy([&](const SlotGridItem&, int w, int h) {
        ++asked;
        return (w == 2 && h == 2) || (w == 4 && h == 2) || (w == 4 && h == 4);
    });
    EXPECT_FALSE(model.resize("a", 3, 2));
    EXPECT_EQ(asked, 1);
    // a now fills rows 0 to 3 over the full width, so b and c both move to row 4.
    EXPECT_TRUE(model.resize("a", 4, 4));
    EXPECT_EQ(placement(model), "a@0,0:4x4 b@2,4:2x2 c@0,4:2x2 ");
    EXPECT_FALSE(model.resize("a", 6, 2));  // wider than the grid: the policy is not even asked
    EXPECT_EQ(asked, 2);

    auto fixed = item("f", 0, 0, 2, 2);
    fixed.resizable = false;
    SlotGridModel locked({fixed}, 4);
    EXPECT_FALSE(locked.resize("f", 4, 2));

    // update does not ask the size policy. c takes row 0, a drops below it to row 2, and b, now
    // overlapped by a's rows 2 to 5, goes to row 6.
    EXPECT_TRUE(model.update("c", [](SlotGridItem& i) { i.y = 0; }));
    EXPECT_EQ(placement(model), "a@0,2:4x4 b@2,6:2x2 c@0,0:2x2 ");
}

}  // namespace
}  // namespace qv
