#pragma once

// Bar geometry: a row of vertical bars from a shared zero line, and the fill of a proportion bar.
// Pure; the painting widgets only draw what these return.

#include <optional>
#include <vector>

namespace qv {

struct BarRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;

    bool operator==(const BarRect&) const = default;
};

// One bar per value, left to right, in a box `width` × `height`: slots of equal width with `gap`
// between them, the zero line where 0 falls in the range from min(0, smallest) to max(0, largest),
// positive values rising from it and negative values hanging below it. All values 0 (or none): bars
// of no height on the bottom edge. Not-a-number counts as 0.
std::vector<BarRect> layoutBars(const std::vector<double>& values, double width, double height, double gap);

// The filled width of a bar `width` wide showing `fraction`: the fraction clamped to 0…1; none,
// negative or not-a-number fills nothing.
double proportionFill(std::optional<double> fraction, double width);

}  // namespace qv
