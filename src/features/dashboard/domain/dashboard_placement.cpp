/*
 * Finds cells for widgets by testing rectangles against those already taken, row by row and from
 * the left. For a new widget the taken rectangles come from the stored layout. When a layout
 * changes orientation they are built up one by one: each widget is placed and recorded before the
 * next is tried, so the processing order decides who keeps a preferred cell.
 */
#include "features/dashboard/domain/dashboard_placement.h"

#include "core/text/strings.h"
#include "features/dashboard/domain/dashboard_workspace.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

bool collidesWithAny(const DashboardCellRect& rect, const std::vector<DashboardCellRect>& occupied) {
    return std::any_of(occupied.begin(), occupied.end(), [&](const auto& o) { return rect.collidesWith(o); });
}

}  // namespace

bool DashboardCellRect::collidesWith(const DashboardCellRect& o) const {
    // The ranges are half open, so touching edges do not collide: width 4 at x 0 covers columns 0
    // to 3 and leaves column 4 free.
    return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
}

DashboardCell firstFreePosition(const DashboardGridSpec& spec, int height, const DashboardLayout& layout, int width) {
    std::vector<DashboardCellRect> occupied;
    occupied.reserve(layout.widgets.size());
    std::int64_t bottom = 0;
    for (const auto& w : layout.widgets) {
        const auto cells = spec.dimensionsFor(w.placementSize());
        occupied.push_back({w.x, w.y, cells.width, cells.height});
        bottom = std::max(bottom, w.y + cells.height);
    }
    // A widget wider than the grid would give a negative limit; zero still lets column 0 be tried.
    const std::int64_t maxX = std::max(0, spec.columns - width);
    // No widget reaches row `bottom`, so including it in the scan ensures a hit there at the
    // latest.
    for (std::int64_t row = 0; row <= bottom; ++row)
        for (std::int64_t column = 0; column <= maxX; ++column)
            if (!collidesWithAny({column, row, width, height}, occupied)) return {column, row};
    return {0, bottom};
}

DashboardCell placeAdaptedWidget(std::int64_t x, std::int64_t y, std::int64_t height, std::int64_t maxX,
                                 const std::vector<DashboardCellRect>& placed, std::int64_t width) {
    // The preferred column counts only for this first try. The scan restarts at column 0 of the
    // same row, so a widget may end up left of where it wanted to be.
    if (!collidesWithAny({x, y, width, height}, placed)) return {x, y};
    // Every row below all placed rectangles is free, so the scan ends.
    for (std::int64_t row = y;; ++row)
        for (std::int64_t column = 0; column <= maxX; ++column)
            if (!collidesWithAny({column, row, width, height}, placed)) return {column, row};
}

DashboardLayout adaptLayoutForOrientation(const DashboardLayout& layout, DashboardOrientation from,
                                          DashboardOrientation to) {
    if (from == to) return layout;
    const auto& toSpec = DashboardGridSpec::of(to);
    const double fromColumns = DashboardGridSpec::of(from).columns;
    const double toColumns = toSpec.columns;

    std::vector<const DashboardWidgetInstance*> order;
    order.reserve(layout.widgets.size());
    for (const auto& w : layout.widgets) order.push_back(&w);
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        if (a->y != b->y) return a->y < b->y;
        if (a->x != b->x) return a->x < b->x;
        return compareUtf16(a->id, b->id) < 0;
    });

    std::vector<DashboardCellRect> placed;
    std::vector<DashboardWidgetInstance> widgets;
    widgets.reserve(order.size());
    for (const auto* w : order) {
        const auto cells = toSpec.dimensionsFor(w->placementSize());
        const std::int64_t maxX = std::max(0, toSpec.columns - cells.width);
        // From 4 columns to 18, x 1 scales to 4.5 and rounds to 5.
        const double scaled = std::round(static_cast<double>(w->x) / fromColumns * toColumns);
        std::int64_t preferredX = 0;
        // Compared as doubles before the cast, so a huge stored x is clamped instead of
        // overflowing; a negative one keeps the 0 above.
        if (scaled >= static_cast<double>(maxX))
            preferredX = maxX;
        else if (scaled > 0)
            preferredX = static_cast<std::int64_t>(scaled);
        const std::int64_t preferredY = std::max<std::int64_t>(0, w->y);
        const auto cell = placeAdaptedWidget(preferredX, preferredY, cells.height, maxX, placed, cells.width);
        placed.push_back({cell.x, cell.y, cells.width, cells.height});
        auto moved = *w;
        moved.x = cell.x;
        moved.y = cell.y;
        widgets.push_back(std::move(moved));
    }
    // Copying the whole layout carries over its other fields, such as `configured`.
    DashboardLayout out = layout;
    out.widgets = std::move(widgets);
    return out;
}

}  // namespace qv
