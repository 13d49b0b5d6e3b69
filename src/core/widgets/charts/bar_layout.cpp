/*
 * Computes bar rectangles and fill widths from plain numbers, without touching a widget or
 * painter.
 */
#include "core/widgets/charts/bar_layout.h"

#include <algorithm>
#include <cmath>

namespace qv {

std::vector<BarRect> layoutBars(const std::vector<double>& values, double width, double height, double gap) {
    std::vector<BarRect> out;
    if (values.empty()) return out;
    // Starting both ends at 0 keeps the zero line inside the box even when all values share one
    // sign.
    double low = 0;
    double high = 0;
    for (double v : values) {
        if (std::isnan(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const double n = static_cast<double>(values.size());
    // Gaps wider than the box would make the slot negative, so it stops at 0.
    const double slot = std::max(0.0, (width - gap * (n - 1)) / n);
    const double span = high - low;
    // Values 6 and -2 in height 80 span 8: zero lies at 60, the first bar covers 0 to 60, the
    // second 60 to 80.
    const double zero = span > 0 ? height * high / span : height;  // from the top
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = std::isnan(values[i]) ? 0 : values[i];
        const double h = span > 0 ? height * std::abs(v) / span : 0;
        BarRect r;
        r.left = static_cast<double>(i) * (slot + gap);
        r.width = slot;
        r.height = h;
        r.top = v >= 0 ? zero - h : zero;
        out.push_back(r);
    }
    return out;
}

double proportionFill(std::optional<double> fraction, double width) {
    if (!fraction || std::isnan(*fraction) || *fraction <= 0 || width <= 0) return 0;
    return width * std::min(1.0, *fraction);
}

}  // namespace qv
