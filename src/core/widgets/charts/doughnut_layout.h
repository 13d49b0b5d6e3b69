#pragma once

// Doughnut geometry: each value's ring section as angles, with a gap of constant width between
// neighbouring sections (so the gap is wider in degrees on the inner edge than on the outer). Pure;
// the painting widget only draws what it returns.

#include <vector>

namespace qv {

// Angles in degrees, clockwise from twelve o'clock. The outer edge runs from `outerStart` over
// `outerSweep`, the inner edge from `innerStart` over `innerSweep` (both clockwise).
struct DoughnutSection {
    int index = 0;  // the value's position in the input
    double outerStart = 0;
    double outerSweep = 0;
    double innerStart = 0;
    double innerSweep = 0;

    bool operator==(const DoughnutSection&) const = default;
};

// One section per value above zero, in input order, each over its share of the full turn. With two
// or more sections, `gap` pixels are taken off between neighbours, half from each side, on both
// edges; a section too thin for its gap on an edge gets a sweep of 0 there. A single section is the
// whole ring, without a gap. Values at or below zero, and not-a-number, take no share; with no value
// above zero there is nothing.
std::vector<DoughnutSection> doughnutLayout(const std::vector<double>& values, double outerRadius, double innerRadius,
                                            double gap);

}  // namespace qv
