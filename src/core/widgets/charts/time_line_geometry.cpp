/*
 * Converts between moments or values and pixels for a line chart, and picks the moments where the
 * time axis gets its ticks. The horizontal functions share usableWidth, so nearestTimeIndex reads
 * a pixel column on the same scale that xForTime places moments on. Vertically, paddedRange and
 * verticalBand give the two inputs that yForValue combines. The functions keep no state between
 * calls.
 */
#include "core/widgets/charts/time_line_geometry.h"

#include "core/time/date_time.h"

#include <algorithm>
#include <cmath>

namespace qv::time_line {

// The floor of 1 keeps the division in nearestTimeIndex away from zero when the widget is narrower
// than the margin.
double usableWidth(double width) { return std::max(width - kRightMargin, 1.0); }

double xForTime(std::int64_t t, std::int64_t first, std::int64_t last, double width) {
    if (first == last) return (width - kRightMargin) / 2;
    const auto total = static_cast<double>(last - first);
    if (total < 1) return 0;
    const double share = std::clamp(static_cast<double>(t - first) / total, 0.0, 1.0);
    return share * usableWidth(width);
}

std::optional<std::size_t> nearestTimeIndex(const std::vector<std::int64_t>& times, double x, double width) {
    if (times.empty()) return std::nullopt;
    const auto first = times.front();
    const auto last = times.back();
    if (first == last) return std::size_t{0};
    const double t = std::clamp(x / usableWidth(width), 0.0, 1.0);
    // With width 104 and moments from 0 to 1000, x = 15 is a share of 0.15 and gives target 150.
    const auto target = first + static_cast<std::int64_t>(std::llround(t * static_cast<double>(last - first)));
    std::size_t lo = 0;
    std::size_t hi = times.size() - 1;
    // Binary search for the first moment not before the target, which relies on ascending times.
    // For target 150 in {0, 100, 200, 1000} it stops at index 2; index 1 is just as far away and
    // wins the tie.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (times[mid] < target) lo = mid + 1;
        else hi = mid;
    }
    const std::size_t previous = lo == 0 ? 0 : lo - 1;
    // Strictly closer wins; a tie goes to the earlier moment.
    const auto after = std::llabs(times[lo] - target);
    const auto before = std::llabs(target - times[previous]);
    return after < before ? lo : previous;
}

std::optional<ValueRange> paddedRange(const std::vector<std::optional<double>>& values, double padding) {
    std::optional<ValueRange> range;
    for (const auto& v : values) {
        // A NaN or infinite value would spoil the span and with it each y computed from the range.
        if (!v || !std::isfinite(*v)) continue;
        if (!range) range = ValueRange{*v, *v};
        range->min = std::min(range->min, *v);
        range->max = std::max(range->max, *v);
    }
    if (!range) return std::nullopt;
    // Widening comes before padding so that the padding has a span to work on: 5 and 5 with
    // padding 0.1 become 4 to 6, then 3.8 to 6.2.
    if (range->min == range->max) {
        range->min -= 1;
        range->max += 1;
    }
    const double pad = range->span() * padding;
    range->min -= pad;
    range->max += pad;
    return range;
}

VerticalBand verticalBand(double height, bool axisVisible) {
    VerticalBand band;
    band.bottom = std::max(height - (axisVisible ? kAxisBand + kTopMargin : kTopMargin), kTopMargin);
    return band;
}

double yForValue(double value, const ValueRange& range, const VerticalBand& band) {
    const double span = range.span();
    // A range without a span puts the value at mid-band instead of dividing by zero.
    const double f = span > 0 ? (value - range.min) / span : 0.5;
    return band.bottom - f * (band.bottom - band.top);
}

std::vector<std::int64_t> intervalTicks(std::int64_t first, std::int64_t last, TickUnit unit, int interval) {
    std::vector<std::int64_t> ticks;
    if (last < first) return ticks;
    // A step of zero would keep the loops below from ever passing last.
    interval = std::max(interval, 1);
    const DateTime start = DateTime::fromMicrosecondsSinceEpoch(first);
    DateTime tick = start.startOfDay();
    switch (unit) {
    case TickUnit::days:
        // The start of the day lies before first unless first is itself midnight, so the ticks
        // begin at the next midnight. Calendar steps keep them at local midnight across clock
        // changes.
        if (tick.microsecondsSinceEpoch() < first) tick = tick.addCalendarDays(1);
        for (; tick.microsecondsSinceEpoch() <= last; tick = tick.addCalendarDays(interval))
            ticks.push_back(tick.microsecondsSinceEpoch());
        return ticks;
    case TickUnit::months:
        tick = DateTime::local(start.year(), start.month(), 1);
        if (tick.microsecondsSinceEpoch() < first) tick = tick.addMonths(1);
        for (; tick.microsecondsSinceEpoch() <= last; tick = tick.addMonths(interval))
            ticks.push_back(tick.microsecondsSinceEpoch());
        return ticks;
    case TickUnit::years:
        tick = DateTime::local(start.year(), 1, 1);
        if (tick.microsecondsSinceEpoch() < first) tick = DateTime::local(start.year() + 1, 1, 1);
        for (; tick.microsecondsSinceEpoch() <= last; tick = DateTime::local(tick.year() + interval, 1, 1))
            ticks.push_back(tick.microsecondsSinceEpoch());
        return ticks;
    }
    return ticks;
}

}  // namespace qv::time_line
