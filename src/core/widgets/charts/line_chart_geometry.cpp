/*
 * Computes chart positions from values without keeping state. A drawing pass gets one range from
 * sharedRange, maps values through it with toPixel, and may turn the resulting points into curve
 * pieces with smoothSegments; labels and tooltips are then placed from such pixel points.
 * nearestPosition runs the horizontal mapping backwards, so it has to stay in step with toPixel.
 */
#include "core/widgets/charts/line_chart_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::line_chart {

std::vector<std::size_t> thinnedPositions(std::size_t count, std::size_t divisor) {
    std::vector<std::size_t> kept;
    if (count == 0) return kept;
    // Adding divisor - 1 rounds the division up. For 182 points and a divisor of 180 this is 361 /
    // 180 = 2, which keeps 0, 2 and so on up to 180, and 181 is added below. A divisor of 0 leaves
    // just the two ends.
    const std::size_t step = std::max<std::size_t>(1, (count + divisor - 1) / std::max<std::size_t>(divisor, 1));
    kept.reserve(count / step + 2);
    for (std::size_t i = 0; i < count; i += step) kept.push_back(i);
    if ((count - 1) % step != 0) kept.push_back(count - 1);
    return kept;
}

std::optional<ValueRange> sharedRange(const std::vector<std::vector<double>>& series, double margin) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const auto& values : series)
        for (double v : values) {
            if (!std::isfinite(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (lo > hi) return std::nullopt;
    if (lo == hi) {
        lo -= 1;
        hi += 1;
    }
    const double pad = (hi - lo) * margin;
    return ValueRange{lo - pad, hi + pad};
}

std::vector<double> gridValues(const ValueRange& range, int divisions) {
    std::vector<double> out;
    if (divisions <= 0 || !(range.span() > 0)) return out;
    const double step = range.span() / divisions;
    // The top line takes range.max itself, as the multiplied step could miss it by a rounding
    // error.
    for (int k = 0; k <= divisions; ++k) out.push_back(k == divisions ? range.max : range.min + step * k);
    return out;
}

Point toPixel(std::size_t position, std::size_t count, double value, const ValueRange& range, const Rect& plot) {
    // A lone point, or a range without span, lands in the middle instead of dividing by zero.
    // Pixel y grows downwards, hence the subtraction from the bottom.
    const double fx = count > 1 ? static_cast<double>(position) / static_cast<double>(count - 1) : 0.5;
    const double fy = range.span() > 0 ? (value - range.min) / range.span() : 0.5;
    return {plot.left + fx * plot.width, plot.bottom() - fy * plot.height};
}

std::vector<Point> toPixels(const std::vector<double>& values, const ValueRange& range, const Rect& plot) {
    std::vector<Point> out;
    out.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out.push_back(toPixel(i, values.size(), values[i], range, plot));
    return out;
}

std::vector<CubicSegment> smoothSegments(const std::vector<Point>& points, double smoothness) {
    std::vector<CubicSegment> out;
    if (points.size() < 2) return out;
    out.reserve(points.size() - 1);
    Point carried{0, 0};  // the previous point's outgoing tangent
    for (std::size_t i = 1; i < points.size(); ++i) {
        const Point& previous = points[i - 1];
        const Point& current = points[i];
        const Point& next = i + 1 < points.size() ? points[i + 1] : current;
        const Point control1{previous.x + carried.x, previous.y + carried.y};
        const Point tangent{(next.x - previous.x) / 2 * smoothness, (next.y - previous.y) / 2 * smoothness};
        const Point control2{current.x - tangent.x, current.y - tangent.y};
        out.push_back({control1, control2, current});
        // The same tangent leads into this point and out of it, so the curve has no kink there.
        // For (0,0), (10,0), (20,20) and smoothness 0.2 it is (2,2) at the middle point, with
        // controls (8,-2) and (12,2).
        carried = tangent;
    }
    return out;
}

std::vector<std::size_t> bottomLabelPositions(std::size_t count, double parts) {
    std::vector<std::size_t> out;
    if (count == 0) return out;
    const double last = static_cast<double>(count - 1);
    double interval = last / parts;
    if (!(interval > 0)) interval = 1;
    for (int k = 0;; ++k) {
        const double at = interval * k;
        // The tolerance keeps the last position when interval * k lands slightly above it.
        if (at > last + 1e-9) break;
        const auto position = static_cast<std::size_t>(std::llround(at));
        if (position >= count) break;
        if (out.empty() || out.back() != position) out.push_back(position);
    }
    return out;
}

std::vector<std::optional<double>> placeLabels(const std::vector<double>& anchors, const std::vector<double>& widths,
                                               double width, double gap) {
    std::vector<std::optional<double>> out(anchors.size());
    double freeFrom = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < anchors.size() && i < widths.size(); ++i) {
        const double w = widths[i];
        if (w > width) continue;
        const double left = std::clamp(anchors[i] - w / 2, 0.0, width - w);
        // Labels are kept from left to right, so the anchors must ascend. With width 100, gap 8
        // and labels of 40 at 0, 50 and 100, the lefts are 0, 30 and 60: 30 is below 48 and is
        // dropped, 60 stays.
        if (left < freeFrom) continue;
        out[i] = left;
        freeFrom = left + w + gap;
    }
    return out;
}

std::optional<std::size_t> nearestPosition(double x, std::size_t count, const Rect& plot) {
    if (count == 0) return std::nullopt;
    if (count == 1 || !(plot.width > 0)) return 0;
    const double f = (x - plot.left) / plot.width * static_cast<double>(count - 1);
    // Clamped while still signed: a column left of the plot can give a negative number, which
    // would wrap to a huge std::size_t.
    return static_cast<std::size_t>(std::clamp<long long>(std::llround(f), 0, static_cast<long long>(count - 1)));
}

Rect placeTooltip(const Point& anchor, double width, double height, const Rect& bounds, double distance) {
    double top = anchor.y - distance - height;
    if (top < bounds.top) top = std::min(anchor.y + distance, bounds.bottom() - height);
    // Applied last so that the top edge wins when the box is taller than the bounds; the left edge
    // wins in the same way below.
    top = std::max(top, bounds.top);
    double left = anchor.x - width / 2;
    left = std::max(bounds.left, std::min(left, bounds.right() - width));
    return {left, top, width, height};
}

std::vector<double> interpolate(const std::vector<double>& from, const std::vector<double>& to, double t) {
    if (from.size() != to.size()) return to;
    t = std::clamp(t, 0.0, 1.0);
    std::vector<double> out(to.size());
    for (std::size_t i = 0; i < to.size(); ++i) out[i] = from[i] + (to[i] - from[i]) * t;
    return out;
}

}  // namespace qv::line_chart
