/*
 * Keeps the layout as a plain list of rectangles in cells and repairs it after an import or an
 * edit. An edit goes through update, which applies the change, clamps the item to the columns and
 * calls settleAround with that item as the anchor. An import clamps the whole list first and
 * settles without an anchor. Settling changes rows but not the list order, so ties go to the item
 * inserted earlier.
 */
#include "features/dashboard/presentation/grid/slot_grid_model.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace qv {

SlotGridModel::SlotGridModel(std::vector<SlotGridItem> items, int columns)
    : items_(std::move(items)), columns_(std::max(1, columns)) {}

const SlotGridItem* SlotGridModel::find(const std::string& id) const {
    for (const auto& item : items_)
        if (item.id == id) return &item;
    return nullptr;
}

void SlotGridModel::setColumns(int columns) {
    columns_ = std::max(1, columns);
}

bool SlotGridModel::allows(const SlotGridItem& item, int w, int h) const {
    // The column limit comes before the policy, so the policy is not asked about a width the grid
    // cannot hold. Without a policy, the minimums and the columns alone decide.
    if (w < item.minW || h < item.minH || w > columns_) return false;
    return !policy_ || policy_(item, w, h);
}

void SlotGridModel::clampInside(SlotGridItem& item) const {
    // Width is settled before x because the largest allowed x depends on it: with 18 columns, a 3
    // wide item at x 16 goes to 15.
    item.w = std::clamp(item.w, std::max(1, item.minW), columns_);
    item.h = std::max({item.h, item.minH, 1});
    item.x = std::clamp(item.x, 0, columns_ - item.w);
    item.y = std::max(0, item.y);
}

bool SlotGridModel::settleAround(std::optional<std::size_t> anchor) {
    std::vector<std::size_t> order(items_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (anchor && (a == *anchor || b == *anchor)) return a == *anchor && b != *anchor;
        return std::tie(items_[a].y, items_[a].x, a) < std::tie(items_[b].y, items_[b].x, b);
    });
    bool moved = false;
    std::vector<std::size_t> placed;
    placed.reserve(order.size());
    for (const auto i : order) {
        auto& item = items_[i];
        // A push can land the item on another placed one, so the search repeats until a full pass
        // finds no overlap. It ends because a push only increases y and the placed items no longer
        // move.
        for (bool collided = true; collided;) {
            collided = false;
            for (const auto p : placed) {
                if (item.overlaps(items_[p])) {
                    item.y = items_[p].y + items_[p].h;
                    moved = collided = true;
                }
            }
        }
        placed.push_back(i);
    }
    return moved;
}

bool SlotGridModel::resolveOverlaps() {
    return settleAround(std::nullopt);
}

void SlotGridModel::importItems(std::vector<SlotGridItem> items) {
    items_ = std::move(items);
    for (auto& item : items_) clampInside(item);
    settleAround(std::nullopt);
}

bool SlotGridModel::move(const std::string& id, int x, int y) {
    return update(id, [&](SlotGridItem& item) {
        item.x = x;
        item.y = y;
    });
}

bool SlotGridModel::resize(const std::string& id, int w, int h) {
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const SlotGridItem& item) { return item.id == id; });
    if (found == items_.end() || !found->resizable || !allows(*found, w, h)) return false;
    return update(id, [&](SlotGridItem& item) {
        item.w = w;
        item.h = h;
    });
}

bool SlotGridModel::update(const std::string& id, const std::function<void(SlotGridItem&)>& change) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].id != id) continue;
        const auto before = items_;
        change(items_[i]);
        // The change gets the whole item, so the id is put back in case it was overwritten.
        items_[i].id = id;
        clampInside(items_[i]);
        settleAround(i);
        return items_ != before;
    }
    return false;
}

const SlotGridItem* SlotGridModel::itemAt(int column, int row) const {
    for (const auto& item : items_)
        if (item.covers(column, row)) return &item;
    return nullptr;
}

int SlotGridModel::rowCount() const {
    int rows = 0;
    for (const auto& item : items_) rows = std::max(rows, item.y + item.h);
    return rows;
}

}  // namespace qv
