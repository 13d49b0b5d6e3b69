#pragma once

// The slot grid without pixels: items on a grid of square cells with a fixed number of columns. Items
// stay where they are put (nothing floats up); where two overlap, the one that moved stays and the others
// move down. Every change gives the new list; the view reports it once per gesture.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct SlotGridItem {
    std::string id;
    int x = 0;
    int y = 0;
    int w = 1;
    int h = 1;
    int minW = 1;
    int minH = 1;
    bool resizable = true;

    bool overlaps(const SlotGridItem& other) const {
        return x < other.x + other.w && other.x < x + w && y < other.y + other.h && other.y < y + h;
    }
    bool covers(int column, int row) const { return column >= x && column < x + w && row >= y && row < y + h; }
    bool operator==(const SlotGridItem&) const = default;
};

class SlotGridModel {
public:
    // Asked before an item takes a width and height in cells; false refuses.
    using SizePolicy = std::function<bool(const SlotGridItem& item, int w, int h)>;

    SlotGridModel() = default;
    // The items as given, in insertion order; nothing is corrected until an import or a change.
    SlotGridModel(std::vector<SlotGridItem> items, int columns);

    const std::vector<SlotGridItem>& items() const { return items_; }
    const SlotGridItem* find(const std::string& id) const;
    int columns() const { return columns_; }
    void setColumns(int columns);
    void setSizePolicy(SizePolicy policy) { policy_ = std::move(policy); }
    bool allows(const SlotGridItem& item, int w, int h) const;

    // Separates overlapping items (the earliest by row, column and insertion stays); true when any moved.
    bool resolveOverlaps();
    // Takes a whole layout: each item is brought inside the columns, then overlaps are separated.
    void importItems(std::vector<SlotGridItem> items);
    // Puts the item at the cell (kept inside the columns); the items it lands on move down. False when
    // nothing changed or the id is unknown.
    bool move(const std::string& id, int x, int y);
    // Gives the item a new extent if the size policy allows it; neighbours are pushed down.
    bool resize(const std::string& id, int w, int h);
    // Applies the change to one item, corrects its bounds and separates overlaps, the item staying put.
    bool update(const std::string& id, const std::function<void(SlotGridItem&)>& change);

    // The item covering the cell, or none (an empty slot).
    const SlotGridItem* itemAt(int column, int row) const;
    // The number of rows the items take.
    int rowCount() const;

private:
    void clampInside(SlotGridItem& item) const;
    // Moves every other item down below what it collides with, the anchor first and fixed.
    bool settleAround(std::optional<std::size_t> anchor);

    std::vector<SlotGridItem> items_;
    int columns_ = 1;
    SizePolicy policy_;
};

}  // namespace qv
