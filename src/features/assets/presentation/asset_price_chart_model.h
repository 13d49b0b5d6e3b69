#pragma once

// The price chart's rules as plain functions: the charted days as candles, the first visible range, where a
// trade is marked, the price range that fits the visible days, and the zoom and pan of the time axis.
// The chart widget draws what these return.

#include "core/domain/activity_type.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

struct ActivityRecord;
struct AssetDailyQuote;

namespace price_chart {

// At most this many of the newest days are charted.
inline constexpr std::size_t kMaxChartDays = 180;

// One charted day; `index` is its place among the charted days and the chart's x value.
struct CandlePoint {
    int index = 0;
    DateTime day;  // UTC midnight of the calendar day
    Decimal open;
    Decimal high;
    Decimal low;
    Decimal close;
    bool operator==(const CandlePoint&) const = default;
};

// The trades of one type on one charted day.
struct TradeMarker {
    ActivityType type = ActivityType::buy;
    CandlePoint point;
    int count = 1;
    bool operator==(const TradeMarker&) const = default;
};

struct AxisRange {
    double min = 0;
    double max = 0;
    double span() const { return max - min; }
    bool operator==(const AxisRange&) const = default;
};

// Missing opens take the day before's close (else the close); missing highs and lows the larger and
// smaller of open and close; a stored high or low that does not enclose open and close is widened.
std::vector<CandlePoint> buildCandlePoints(const std::vector<AssetDailyQuote>& days);

// The first point of the last 30 days (30 × 24 hours before the last day); 0 when all are within them.
int initialVisibleStartIndex(const std::vector<CandlePoint>& points);

// The chart day a date belongs to: the first day not before the date's own calendar day, else the last
// day; none more than 7 days outside the charted span.
std::optional<DateTime> nearestDay(const DateTime& date, const std::vector<DateTime>& days);

// "20240105".
std::string compactDayKey(const DateTime& day);

// Buy and sell trades merged per charted day and type, in the order their groups were first met.
std::vector<TradeMarker> buildTradeMarkers(const std::vector<CandlePoint>& points,
                                           const std::vector<ActivityRecord>& trades);

// Where a marker sits: below the low for a buy and above the high for a sell on candles; at the close
// on a line.
Decimal markerPrice(const TradeMarker& marker, bool candleMode);

// The price range of the points with an index in [from, to], widened by 6 % of its span on each side
// (a flat range first becomes ±1); none without such a point.
std::optional<AxisRange> fitPriceRange(const std::vector<CandlePoint>& points, double from, double to);

// The index under a pointer at `x`, given the pixels of the first and last index; none for fewer than
// two points or pixels that are not increasing numbers.
std::optional<int> detailsIndexAt(double x, double firstPixel, double lastPixel, int count);

// Everything the chart shows of a quote series and the asset's trades.
struct ChartData {
    std::vector<CandlePoint> points;
    std::vector<TradeMarker> markers;
    bool candleMode = false;    // some day has open, high and low
    bool fallbackNote = false;  // some day lacks one of them
    std::optional<AxisRange> initialVisible;  // none with a single point: the whole range shows
    AxisRange fullRange() const;  // −0.5 … count − 0.5
};
ChartData buildChartData(const std::vector<AssetDailyQuote>& days, const std::vector<ActivityRecord>& trades);

// The visible time range scaled by `factor` (below 1 zooms in) around the anchor value, kept inside the
// full range and never below 1 % of it.
AxisRange zoomRange(const AxisRange& visible, const AxisRange& full, double factor, double anchor);
// The visible range moved by `delta` values, stopped at the ends of the full range.
AxisRange panRange(const AxisRange& visible, const AxisRange& full, double delta);

}  // namespace price_chart
}  // namespace qv
