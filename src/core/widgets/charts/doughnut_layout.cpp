/*
 * Turns values into ring sections in two passes: the first sums the positive values, the second
 * walks them in order, trims the gap from each share and keeps both edges centred in it.
 */
#include "core/widgets/charts/doughnut_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv {
namespace {

// The angle, in degrees, that a chord of `width` spans on a circle of `radius`.
double chordDegrees(double width, double radius) {
    if (radius <= 0) return 0;
    // asin accepts at most 1, so a width beyond the diameter counts as a half turn of 180 degrees.
    // A width of 2 spans about 1.3 degrees at radius 88 and 3.2 at radius 36.
    const double half = std::min(1.0, width / (2 * radius));
    return 2 * std::asin(half) * 180 / std::numbers::pi;
}

}  // namespace

std::vector<DoughnutSection> doughnutLayout(const std::vector<double>& values, double outerRadius, double innerRadius,
                                            double gap) {
    double total = 0;
    int count = 0;
    for (double v : values)
        if (v > 0) {
            total += v;
            ++count;
        }
    std::vector<DoughnutSection> out;
    if (count == 0 || !(total > 0)) return out;
    const double outerGap = count > 1 ? chordDegrees(gap, outerRadius) : 0;
    const double innerGap = count > 1 ? chordDegrees(gap, innerRadius) : 0;
    double start = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (!(v > 0)) continue;
        const double sweep = 360.0 * v / total;
        DoughnutSection s;
        s.index = static_cast<int>(i);
        s.outerSweep = std::max(0.0, sweep - outerGap);
        s.outerStart = start + (sweep - s.outerSweep) / 2;
        s.innerSweep = std::max(0.0, sweep - innerGap);
        s.innerStart = start + (sweep - s.innerSweep) / 2;
        out.push_back(s);
        // Advances by the untrimmed share, so the gaps don't shift later sections.
        start += sweep;
    }
    return out;
}

}  // namespace qv
