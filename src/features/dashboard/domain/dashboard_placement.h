#pragma once

// Where a new widget goes (the first free cells from the top left) and how a layout made for one grid is
// carried over to the other orientation's grid. Whole cells; a size text naming no size counts as medium.

#include "core/domain/dashboard_orientation.h"

#include <cstdint>
#include <vector>

namespace qv {

struct DashboardGridSpec;
struct DashboardLayout;

struct DashboardCellRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Column ranges overlap and row ranges overlap.
    bool collidesWith(const DashboardCellRect& other) const;
    bool operator==(const DashboardCellRect&) const = default;
};

struct DashboardCell {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const DashboardCell&) const = default;
};

// The first cell, row by row from the top and left to right, where width × height cells collide with no
// widget of the layout (positions as stored, even outside the grid); (0, bottom) at the latest.
DashboardCell firstFreePosition(const DashboardGridSpec& spec, int height, const DashboardLayout& layout, int width);

// The layout with every widget moved onto the grid of `to`: widgets ordered by y, x, id claim cells first;
// x is scaled by the column ratio, the row is kept.
DashboardLayout adaptLayoutForOrientation(const DashboardLayout& layout, DashboardOrientation from,
                                          DashboardOrientation to);

// The preferred cell when free, else the first free cell scanning rows from the preferred one downward.
DashboardCell placeAdaptedWidget(std::int64_t x, std::int64_t y, std::int64_t height, std::int64_t maxX,
                                 const std::vector<DashboardCellRect>& placed, std::int64_t width);

}  // namespace qv
