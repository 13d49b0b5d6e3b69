/*
 * Splits a box among values by cutting one slice off the remaining rectangle at a time, turning
 * the cut direction after each, and decides which texts a tile can hold.
 */
#include "core/widgets/charts/treemap_layout.h"

#include <algorithm>

namespace qv {

std::vector<TreemapRect> sliceAndDiceLayout(const std::vector<Decimal>& values, double width, double height) {
    std::vector<TreemapRect> rects;
    rects.reserve(values.size());
    double x = 0, y = 0, w = width, h = height;
    Decimal remaining;
    for (const auto& v : values) remaining += v;
    bool alongWidth = w >= h;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The last value takes what is left without a division, so rounding cannot leave a gap at
        // the edge.
        if (i + 1 == values.size()) {
            rects.push_back({x, y, x + w, y + h});
            break;
        }
        double f = 0;
        // 50, 30 and 20 in 600 × 200: the first takes half the width, the second 30/50 of the
        // height, which is 120.
        if (remaining.sign() > 0) f = std::clamp(Rational::quotient(values[i], remaining).toDouble(), 0.0, 1.0);
        if (alongWidth) {
            const double dw = f * w;
            rects.push_back({x, y, x + dw, y + h});
            x += dw;
            w -= dw;
        } else {
            const double dh = f * h;
            rects.push_back({x, y, x + w, y + dh});
            y += dh;
            h -= dh;
        }
        remaining -= values[i];
        alongWidth = !alongWidth;
    }
    return rects;
}

TreemapTileText treemapTileText(const TreemapRect& rect) {
    TreemapTileText t;
    t.label = rect.width() > 54 && rect.height() > 28;
    t.value = t.label && rect.height() > 46;
    return t;
}

}  // namespace qv
