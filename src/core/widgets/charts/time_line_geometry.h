#pragma once

// The geometry of the kit's time-linear line chart as plain functions: where a moment sits across the
// plot, the value ranges of the two axes, the interval ticks of the time axis and the nearest moment to a
// pixel column. The painting widget and anything drawn over it (a crosshair) use exactly these.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv::time_line {

// Space kept right of the plot so the last point's line is not cut; the plot starts at x = 0.
inline constexpr double kRightMargin = 4;
inline constexpr double kTopMargin = 4;
// Height of the time axis band (labels and axis line) below the plot while the axis shows.
inline constexpr double kAxisBand = 16;
// Below this height the axis band is left out.
inline constexpr double kAxisMinHeight = 70;
// Series of at most this many points get markers.
inline constexpr std::size_t kMarkerMaxPoints = 20;

struct ValueRange {
    double min = 0;
    double max = 0;
    double span() const { return max - min; }
    bool operator==(const ValueRange&) const = default;
};

// The plot's usable width: the widget width less the right margin, at least 1.
double usableWidth(double width);

// The horizontal place of `t` (microseconds) between the first and last moment: a single moment sits in
// the middle of the usable width; otherwise clamped to [0, usable width].
double xForTime(std::int64_t t, std::int64_t first, std::int64_t last, double width);

// Index into `times` (ascending) of the moment nearest to column x: the target moment is x's share of the
// usable width across [first, last]; a tie goes to the earlier moment. None for no moments.
std::optional<std::size_t> nearestTimeIndex(const std::vector<std::int64_t>& times, double x, double width);

// The smallest and largest of the values (absent ones skipped) with `padding` of the span added on each
// side; equal bounds are widened by one either way first. None without any value.
std::optional<ValueRange> paddedRange(const std::vector<std::optional<double>>& values, double padding);

// The plot's top and bottom for a widget height: the axis band is kept while the axis shows.
struct VerticalBand {
    double top = kTopMargin;
    double bottom = 0;
};
VerticalBand verticalBand(double height, bool axisVisible);

// The y of a value inside the band against the range (higher values higher up).
double yForValue(double value, const ValueRange& range, const VerticalBand& band);

enum class TickUnit { days, months, years };

// Tick moments of the time axis from `first` to `last` (local calendar): every `interval` days from the
// first day; every `interval` months from the first month start on or after `first`; every `interval`
// years from the first 1 January on or after `first`. Interval below 1 counts as 1.
std::vector<std::int64_t> intervalTicks(std::int64_t first, std::int64_t last, TickUnit unit, int interval);

}  // namespace qv::time_line
