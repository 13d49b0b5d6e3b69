/*
 * Turns stored daily quotes and trades into what the chart draws, and computes its axis ranges,
 * without any widget state. buildChartData keeps the newest days, turns them into candles with
 * buildCandlePoints and then ties trades to those days through nearestDay. Indexes count from the
 * first charted day, and axis ranges reach half an index beyond the days they show. The day lists
 * must run from oldest to newest, because both the cut to the newest days and the date searches
 * rely on it.
 */
#include "features/assets/presentation/asset_price_chart_model.h"

#include "core/database/tables/activity_records.h"
#include "features/assets/domain/asset_quote_series.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace qv::price_chart {
namespace {

// The LL suffix matters: the product is 86,400,000,000 and does not fit in 32 bits.
constexpr std::int64_t kChartMicrosPerDay = 24LL * 3600 * 1000000;

// Both return a reference to one of their arguments, so the callers copy the result at once.
const Decimal& candleMax(const Decimal& a, const Decimal& b) { return a < b ? b : a; }
const Decimal& candleMin(const Decimal& a, const Decimal& b) { return b < a ? b : a; }

}  // namespace

std::vector<CandlePoint> buildCandlePoints(const std::vector<AssetDailyQuote>& days) {
    std::vector<CandlePoint> out;
    out.reserve(days.size());
    std::optional<Decimal> prevClose;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const AssetDailyQuote& d = days[i];
        CandlePoint p;
        p.index = static_cast<int>(i);
        p.day = d.day;
        p.close = d.close;
        // With a previous close of 10, a close of 12 and nothing else stored, the candle gets open
        // 10, high 12 and low 10.
        p.open = d.open ? *d.open : prevClose ? *prevClose : d.close;
        Decimal high = d.high ? *d.high : candleMax(p.open, p.close);
        Decimal low = d.low ? *d.low : candleMin(p.open, p.close);
        // Stored extremes must enclose the body: open 10, close 12 and a stored high of 11 give a
        // high of 12.
        p.high = candleMax(candleMax(high, p.open), p.close);
        p.low = candleMin(candleMin(low, p.open), p.close);
        prevClose = d.close;
        out.push_back(std::move(p));
    }
    return out;
}

int initialVisibleStartIndex(const std::vector<CandlePoint>& points) {
    if (points.empty()) return 0;
    const DateTime cutoff = points.back().day.addMicroseconds(-30 * kChartMicrosPerDay);
    const int count = static_cast<int>(points.size());
    // Searches backwards for the newest day before the cutoff and returns the one after it; a day
    // exactly on the cutoff still counts as inside. For 100 consecutive days, index 68 is the
    // first one before it, so the result is 69.
    for (int i = count - 1; i >= 0; --i)
        if (points[i].day.isBefore(cutoff)) return std::clamp(points[i].index + 1, 0, count - 1);
    return 0;
}

std::optional<DateTime> nearestDay(const DateTime& date, const std::vector<DateTime>& days) {
    if (days.empty()) return std::nullopt;
    const CivilDate civil = date.date();
    // Dropping the time of day lets an afternoon trade match its own day, which is stored as
    // midnight.
    const DateTime d = DateTime::utc(civil.year, civil.month, civil.day);
    if (d.isBefore(days.front().addMicroseconds(-7 * kChartMicrosPerDay)) ||
        d.isAfter(days.back().addMicroseconds(7 * kChartMicrosPerDay)))
        return std::nullopt;
    // A Saturday trade between charted Friday and Monday lands on Monday.
    for (const DateTime& day : days)
        if (!day.isBefore(d)) return day;
    return days.back();
}

std::string compactDayKey(const DateTime& day) {
    const CivilDate c = day.date();
    char text[24];
    std::snprintf(text, sizeof text, "%04lld%02d%02d", static_cast<long long>(c.year), c.month, c.day);
    return text;
}

std::vector<TradeMarker> buildTradeMarkers(const std::vector<CandlePoint>& points,
                                           const std::vector<ActivityRecord>& trades) {
    if (points.empty() || trades.empty()) return {};
    // The pointers refer into the caller's points, which stay unchanged during this call; each
    // marker copies its point.
    std::map<std::string, const CandlePoint*> byDay;
    std::vector<DateTime> days;
    days.reserve(points.size());
    for (const CandlePoint& p : points) {
        byDay[compactDayKey(p.day)] = &p;
        days.push_back(p.day);
    }
    std::vector<TradeMarker> out;
    std::map<std::string, std::size_t> groups;
    for (const ActivityRecord& trade : trades) {
        const ActivityType type = activityTypeFromStorage(trade.type);
        if (type != ActivityType::buy && type != ActivityType::sell) continue;
        const auto day = nearestDay(trade.activityDate, days);
        if (!day) continue;
        const std::string key = compactDayKey(*day);
        const auto point = byDay.find(key);
        if (point == byDay.end()) continue;
        const std::string group = key + "|" + std::string(storageValue(type));
        // Groups remember a position in out, not a pointer, since push_back may move the elements.
        // Two buys and a sell on one day give two markers, with counts 2 and 1.
        if (const auto it = groups.find(group); it != groups.end()) {
            ++out[it->second].count;
            continue;
        }
        groups.emplace(group, out.size());
        out.push_back(TradeMarker{type, *point->second, 1});
    }
    return out;
}

Decimal markerPrice(const TradeMarker& marker, bool candleMode) {
    if (!candleMode) return marker.point.close;
    return marker.type == ActivityType::buy ? marker.point.low : marker.point.high;
}

std::optional<AxisRange> fitPriceRange(const std::vector<CandlePoint>& points, double from, double to) {
    std::optional<double> lo;
    std::optional<double> hi;
    for (const CandlePoint& p : points) {
        if (p.index < from || p.index > to) continue;
        const double l = p.low.toDouble();
        const double h = p.high.toDouble();
        lo = lo ? std::min(*lo, l) : l;
        hi = hi ? std::max(*hi, h) : h;
    }
    if (!lo || !hi) return std::nullopt;
    // A flat price of 10 becomes 9 to 11 and, with the margin of 0.12, 8.88 to 11.12, so the span
    // is never zero.
    if (*lo == *hi) {
        *hi += 1;
        *lo -= 1;
    }
    const double margin = (*hi - *lo) * 0.06;
    return AxisRange{*lo - margin, *hi + margin};
}

std::optional<int> detailsIndexAt(double x, double firstPixel, double lastPixel, int count) {
    if (count <= 1 || !std::isfinite(firstPixel) || !std::isfinite(lastPixel) || !(firstPixel < lastPixel))
        return std::nullopt;
    const double t = std::clamp((x - firstPixel) / (lastPixel - firstPixel), 0.0, 1.0);
    // Adding a half rounds to the nearest day: with 11 days between pixels 10 and 110, x = 47
    // gives 3.7 and so index 4.
    const int index = static_cast<int>(std::floor(t * (count - 1) + 0.5));
    return std::clamp(index, 0, count - 1);
}

AxisRange ChartData::fullRange() const {
    return AxisRange{-0.5, static_cast<double>(points.size()) - 0.5};
}

ChartData buildChartData(const std::vector<AssetDailyQuote>& days, const std::vector<ActivityRecord>& trades) {
    ChartData out;
    // Of 200 days the oldest 20 are skipped, and index 0 is then the 21st.
    const std::size_t skip = days.size() > kMaxChartDays ? days.size() - kMaxChartDays : 0;
    const std::vector<AssetDailyQuote> charted(days.begin() + static_cast<std::ptrdiff_t>(skip), days.end());
    out.points = buildCandlePoints(charted);
    for (const AssetDailyQuote& d : charted) {
        const bool full = d.open && d.high && d.low;
        out.candleMode = out.candleMode || full;
        out.fallbackNote = out.fallbackNote || !full;
    }
    out.markers = buildTradeMarkers(out.points, trades);
    if (out.points.size() >= 2)
        out.initialVisible = AxisRange{initialVisibleStartIndex(out.points) - 0.5,
                                       static_cast<double>(out.points.size() - 1) + 0.5};
    return out;
}

AxisRange zoomRange(const AxisRange& visible, const AxisRange& full, double factor, double anchor) {
    const double minSpan = full.span() * 0.01;
    double span = std::clamp(visible.span() * factor, minSpan, full.span());
    // t is the anchor's share of the visible range and is kept, so the day under the pointer stays
    // put. Halving 19.5 to 39.5 around 24.5 gives t = 0.25 and 22 to 32, unless panRange has to
    // shift it.
    const double t = visible.span() > 0 ? std::clamp((anchor - visible.min) / visible.span(), 0.0, 1.0) : 0.5;
    double min = anchor - t * span;
    AxisRange out{min, min + span};
    return panRange(out, full, 0);
}

AxisRange panRange(const AxisRange& visible, const AxisRange& full, double delta) {
    const double span = std::min(visible.span(), full.span());
    // Stops at the ends without losing span: 79.5 to 95.5 moved by 10 in a full range ending at
    // 99.5 becomes 83.5 to 99.5.
    double min = std::clamp(visible.min + delta, full.min, full.max - span);
    return AxisRange{min, min + span};
}

}  // namespace qv::price_chart
