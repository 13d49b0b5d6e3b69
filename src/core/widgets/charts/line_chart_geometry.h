#pragma once

// The geometry of the kit's line charts as plain functions: which points a long series keeps, the value
// range the lines share, grid lines, where the bottom labels go and the cubic segments of a curved line.
// The painting widget draws exactly what these return.

#include <cstddef>
#include <optional>
#include <vector>

namespace qv::line_chart {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double right() const { return left + width; }
    double bottom() const { return top + height; }
};

struct ValueRange {
    double min = 0;
    double max = 0;
    double span() const { return max - min; }
    bool operator==(const ValueRange&) const = default;
};

// The positions kept of a series of `count` points: every step-th from the first, step being count / divisor
// rounded up, and the last point when the stepping missed it. With the divisor 180 at most 181 points remain.
std::vector<std::size_t> thinnedPositions(std::size_t count, std::size_t divisor = 180);

// The smallest and largest of all values of all series; equal bounds are widened by one either way, then
// each side gets `margin` times the span. None without any value.
std::optional<ValueRange> sharedRange(const std::vector<std::vector<double>>& series, double margin);

// Values of the horizontal grid lines: every span / divisions from the bottom up to the top, both included.
std::vector<double> gridValues(const ValueRange& range, int divisions = 4);

// A point's pixel place: position i of `count` spread evenly across the width, the value against the range.
Point toPixel(std::size_t position, std::size_t count, double value, const ValueRange& range, const Rect& plot);
std::vector<Point> toPixels(const std::vector<double>& values, const ValueRange& range, const Rect& plot);

// One cubic piece of a curved line, from the previous end point to `end`.
struct CubicSegment {
    Point control1;
    Point control2;
    Point end;
    bool operator==(const CubicSegment&) const = default;
};

// The pieces of a curve through the points: each point's tangent follows its neighbours, scaled by the
// smoothness (0 draws straight lines). A curve of n points has n − 1 pieces.
std::vector<CubicSegment> smoothSegments(const std::vector<Point>& points, double smoothness);

// The bottom labels of `count` evenly spaced points: about every third of the way (interval (count − 1) / 3,
// or 1 when that is not above zero), each at its rounded position. A position is labelled once.
std::vector<std::size_t> bottomLabelPositions(std::size_t count, double parts = 3);

// Horizontal places of labels centred on the anchors, moved inside [0, width]; a label that would
// overlap the one kept before it (with `gap` between) is dropped (none in its place).
std::vector<std::optional<double>> placeLabels(const std::vector<double>& anchors, const std::vector<double>& widths,
                                               double width, double gap = 8);

// The point nearest to the pixel column, as a position of `count`; none for an empty series.
std::optional<std::size_t> nearestPosition(double x, std::size_t count, const Rect& plot);

// A tooltip of the given size for the point: centred above it, below when there is no room above, and
// moved sideways to stay inside the bounds.
Rect placeTooltip(const Point& anchor, double width, double height, const Rect& bounds, double distance = 10);

// Every value of `from` moved a fraction t ∈ [0, 1] of the way to the value at the same place in `to`;
// `to` itself when the lengths differ (nothing to move between).
std::vector<double> interpolate(const std::vector<double>& from, const std::vector<double>& to, double t);

}  // namespace qv::line_chart
