#pragma once

// Treemap geometry: a slice-and-dice partition that alternates the cut direction. Pure, so the
// painting widget only draws what it returns.

#include <vector>

#include "core/money/decimal.h"

namespace qv {

struct TreemapRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    double width() const { return right - left; }
    double height() const { return bottom - top; }
    bool operator==(const TreemapRect&) const = default;
};

// One rectangle per value, in order, filling a box `width` × `height`. The first cut runs along
// the width when the box is at least as wide as high. Each value but the last takes its exact
// share of what remains (clamped to 0…1); the last takes the whole remaining rectangle. Values
// should be positive; a non-positive remaining total gives the remaining items empty slices.
std::vector<TreemapRect> sliceAndDiceLayout(const std::vector<Decimal>& values, double width, double height);

// What a tile has room for, judged on its full rectangle.
struct TreemapTileText {
    bool label = false;  // wider than 54 and taller than 28
    bool value = false;  // the label fits and taller than 46
};
TreemapTileText treemapTileText(const TreemapRect& rect);

}  // namespace qv
