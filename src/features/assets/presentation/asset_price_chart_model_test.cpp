/*
 * These tests pin down the numbers behind a price chart: candles built from daily quotes, the
 * visible day range, the trade markers, the price axis, and pointer, zoom and pan arithmetic.
 * Small builders make quotes and trades from text and dates, and each test passes them straight to
 * the free functions of price_chart. Positions on the day axis are indexes into the built points,
 * and a range reaches half a step past its first and last index. Expected values are written out,
 * so a change of a padding, limit or rounding rule shows up as a changed number here.
 */
#include "features/assets/presentation/asset_price_chart_model.h"

#include "core/database/tables/activity_records.h"
#include "core/text/number_text.h"
#include "features/assets/domain/asset_quote_series.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

// A price left null stays unset in the quote, which is how a test asks for a close-only day.
// Prices come in as text so that the decimals are exact.
AssetDailyQuote priceChartDay(DateTime day, const char* close, const char* open = nullptr, const char* high = nullptr,
                              const char* low = nullptr) {
    AssetDailyQuote d;
    d.day = day;
    d.close = Decimal(close);
    if (open) d.open = Decimal(open);
    if (high) d.high = Decimal(high);
    if (low) d.low = Decimal(low);
    return d;
}

// `count` days one day apart from 2024-01-01, closes 100, 101, …
std::vector<AssetDailyQuote> priceChartDays(int count, DateTime first = DateTime::utc(2024, 1, 1)) {
    std::vector<AssetDailyQuote> out;
    for (int i = 0; i < count; ++i)
        out.push_back(priceChartDay(first.addCalendarDays(i), intText(100 + i).c_str()));
    return out;
}

// Only the type and the date matter to the marker tests; quantity and price are left at their
// defaults.
ActivityRecord priceChartTrade(const char* type, DateTime date) {
    ActivityRecord a;
    a.id = std::string(type) + date.dayKey();
    a.type = type;
    a.activityDate = date;
    a.currency = "USD";
    return a;
}

// Puts the four prices in the order open, high, low, close, so one comparison covers a whole
// candle and a failure prints all of them.
std::vector<std::string> ohlc(const price_chart::CandlePoint& p) {
    return {p.open.toString(), p.high.toString(), p.low.toString(), p.close.toString()};
}

// A missing open takes the previous day's close, and the first day, having none before it, takes
// its own. Missing highs and lows are then the ends of the body: the third day opens at 11, closes
// at 9, and so gets high 11 and low 9.
TEST(PriceChartModel, CandlesFillMissingPricesFromTheCloses) {
    const auto points = price_chart::buildCandlePoints({priceChartDay(DateTime::utc(2024, 3, 1), "10"),
                                           priceChartDay(DateTime::utc(2024, 3, 2), "11"),
                                           priceChartDay(DateTime::utc(2024, 3, 3), "9")});
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(ohlc(points[0]), (std::vector<std::string>{"10", "10", "10", "10"}));
    EXPECT_EQ(ohlc(points[1]), (std::vector<std::string>{"10", "11", "10", "11"}));
    EXPECT_EQ(ohlc(points[2]), (std::vector<std::string>{"11", "11", "9", "9"}));
    EXPECT_EQ(points[2].index, 2);

    // A stored high below the body is raised and a stored low above it lowered.
    const auto fixed = price_chart::buildCandlePoints({priceChartDay(DateTime::utc(2024, 3, 1), "11", "10", "9", "12")});
    // The body runs from open 10 to close 11. The stored high of 9 is raised to 11 and the stored
    // low of 12 is lowered to 10.
    EXPECT_EQ(ohlc(fixed[0]), (std::vector<std::string>{"10", "11", "10", "11"}));

    // Close-only days draw a line with its note; a full day among them makes candles with the fill note.
    const price_chart::ChartData closes = price_chart::buildChartData({priceChartDay(DateTime::utc(2024, 3, 1), "10"),
                                             priceChartDay(DateTime::utc(2024, 3, 2), "11")},
                                            {});
    EXPECT_FALSE(closes.candleMode);
    EXPECT_TRUE(closes.fallbackNote);
    const price_chart::ChartData mixed = price_chart::buildChartData({priceChartDay(DateTime::utc(2024, 3, 1), "10", "9", "11", "8"),
                                            priceChartDay(DateTime::utc(2024, 3, 2), "11")},
                                           {});
    // One day with all four prices is enough for candles. The note is still set because the second
    // day had to be filled.
    EXPECT_TRUE(mixed.candleMode);
    EXPECT_TRUE(mixed.fallbackNote);
}

TEST(PriceChartModel, ChartsTheNewest180DaysAndStartsOnTheLast30) {
    // The days have indexes 0 to 399. Keeping the last 180 drops the first 220, so the chart
    // starts at 2024-01-01 plus 220 days and ends on the close 100 + 399 = 499. The kept points
    // are numbered again from 0 to 179.
    const price_chart::ChartData longHistory = price_chart::buildChartData(priceChartDays(400), {});
    ASSERT_EQ(longHistory.points.size(), 180u);
    EXPECT_EQ(longHistory.points.front().day, DateTime::utc(2024, 1, 1).addCalendarDays(220));
    EXPECT_EQ(longHistory.points.back().close, Decimal(499));
    EXPECT_EQ(longHistory.fullRange(), (price_chart::AxisRange{-0.5, 179.5}));

    // 45 days: the first view starts 30 days before the last (index 14) and shows 31 days.
    const price_chart::ChartData days45 = price_chart::buildChartData(priceChartDays(45), {});
    // The last index is 44, and 44 - 30 = 14. Half a step on both sides turns the indexes 14 to 44
    // into the range 13.5 to 44.5.
    EXPECT_EQ(price_chart::initialVisibleStartIndex(days45.points), 14);
    ASSERT_TRUE(days45.initialVisible);
    EXPECT_EQ(*days45.initialVisible, (price_chart::AxisRange{13.5, 44.5}));

    // All within 30 days: from the first; one day: no initial range at all.
    EXPECT_EQ(price_chart::initialVisibleStartIndex(price_chart::buildChartData(priceChartDays(20), {}).points), 0);
    EXPECT_FALSE(price_chart::buildChartData(priceChartDays(1), {}).initialVisible);
}

TEST(PriceChartModel, NearestDayOfATrade) {
    // The chart days are UTC dates while the trades are local times, so the zone is fixed to one
    // that differs from UTC. Midnight on 12 March here is still 11 March in UTC, yet the trade
    // must land on the 12th.
    testing::ScopedTimeZone zone("Asia/Shanghai");
    // Weekdays only: Mon 2024-03-04 … Fri 2024-03-08, Mon 2024-03-11 … Fri 2024-03-15.
    std::vector<DateTime> days;
    for (int d : {4, 5, 6, 7, 8, 11, 12, 13, 14, 15}) days.push_back(DateTime::utc(2024, 3, d));
    // A trade 6 days outside the chart still finds a day, one 8 days outside does not. The
    // Saturday trade goes to Monday although Friday is the closer date: at 23:30 it is 24.5 hours
    // before Monday's midnight but 47.5 hours after Friday's.
    struct Case {
        DateTime date;
        std::optional<DateTime> expected;
    } cases[] = {
        {DateTime::local(2024, 2, 27, 10), DateTime::utc(2024, 3, 4)},   // 6 days before the first
        {DateTime::local(2024, 2, 25, 10), std::nullopt},                 // 8 days before
        {DateTime::local(2024, 3, 9, 23, 30), DateTime::utc(2024, 3, 11)},  // a Saturday, late at night
        {DateTime::local(2024, 3, 18, 9), DateTime::utc(2024, 3, 15)},   // 3 days after the last
        {DateTime::local(2024, 3, 23, 9), std::nullopt},                 // 8 days after the last
        {DateTime::local(2024, 3, 12, 0), DateTime::utc(2024, 3, 12)},
    };
    for (const auto& c : cases) EXPECT_EQ(price_chart::nearestDay(c.date, days), c.expected) << c.date.toIso8601String();
    EXPECT_EQ(price_chart::nearestDay(DateTime::local(2024, 3, 12), {}), std::nullopt);
    // Month and day are padded with zeros to two digits.
    EXPECT_EQ(price_chart::compactDayKey(DateTime::utc(2024, 1, 5)), "20240105");
}

TEST(PriceChartModel, TradesMergePerDayAndType) {
    testing::ScopedTimeZone zone("UTC");
    // The points run from 4 to 13 March, so a trade on 6 March belongs to index 2.
    const auto points = price_chart::buildCandlePoints(priceChartDays(10, DateTime::utc(2024, 3, 4)));
    const DateTime day3 = DateTime::local(2024, 3, 6, 14);
    // Five trades leave two markers. The buys at 14:00 and 14:01 merge into one with count 2, the
    // sell gets its own, the dividend is no trade to mark, and the January buy lies 63 days before
    // the first point.
    const auto markers = price_chart::buildTradeMarkers(
        points, {priceChartTrade("buy", day3), priceChartTrade("dividend", day3), priceChartTrade("sell", day3),
                 priceChartTrade("buy", day3.addSeconds(60)), priceChartTrade("buy", DateTime::local(2024, 1, 1))});
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].type, ActivityType::buy);
    EXPECT_EQ(markers[0].count, 2);
    EXPECT_EQ(markers[0].point.index, 2);
    EXPECT_EQ(markers[1].type, ActivityType::sell);
    EXPECT_EQ(markers[1].count, 1);
    // Buys hang below the candle, sells stand above it; on a line both sit on the close.
    EXPECT_EQ(price_chart::markerPrice(markers[0], true), markers[0].point.low);
    EXPECT_EQ(price_chart::markerPrice(markers[1], true), markers[1].point.high);
    EXPECT_EQ(price_chart::markerPrice(markers[1], false), markers[1].point.close);
    // Without points there is no day to attach a trade to.
    EXPECT_TRUE(price_chart::buildTradeMarkers({}, {priceChartTrade("buy", day3)}).empty());
}

TEST(PriceChartModel, PriceAxisFitsTheVisibleDays) {
    std::vector<AssetDailyQuote> days;
    for (int i = 0; i < 5; ++i)
        days.push_back(priceChartDay(DateTime::utc(2024, 3, 1 + i), "10", "10", "10", "10"));
    const auto flat = price_chart::buildCandlePoints(days);
    // A flat price has no span to pad. The expected range fits 10 widened by a tenth each way to 9
    // and 11, plus 6 % of that span of 2, which is 0.12, at both ends.
    const auto range = price_chart::fitPriceRange(flat, 0, 4);
    ASSERT_TRUE(range);
    EXPECT_NEAR(range->min, 8.88, 1e-9);
    EXPECT_NEAR(range->max, 11.12, 1e-9);

    const auto rising = price_chart::buildCandlePoints(priceChartDays(10));  // closes 100 … 109
    // Day 3 closes at 103 but opens at the previous close, hence the low of 102. The span of 3 is
    // padded by 6 %, or 0.18, at both ends.
    const auto part = price_chart::fitPriceRange(rising, 2.5, 5.5);           // indexes 3, 4, 5: lows 102, highs 105
    ASSERT_TRUE(part);
    EXPECT_NEAR(part->min, 102 - 0.18, 1e-9);
    EXPECT_NEAR(part->max, 105 + 0.18, 1e-9);
    // The indexes end at 9, so no day is visible between 20 and 30 and there is nothing to fit.
    EXPECT_FALSE(price_chart::fitPriceRange(rising, 20, 30));
}

TEST(PriceChartModel, PointerPositionPicksTheDayAndZoomStaysInRange) {
    // Eleven days between 10 and 110 lie 10 units apart. A position outside the plot is held at
    // the first or last day, and (15 - 10) / 10 = 0.5 rounds up to 1.
    EXPECT_EQ(price_chart::detailsIndexAt(0, 10, 110, 11), 0);
    EXPECT_EQ(price_chart::detailsIndexAt(15, 10, 110, 11), 1);  // half way rounds up
    EXPECT_EQ(price_chart::detailsIndexAt(500, 10, 110, 11), 10);
    // A single day has no step to divide by, and a plot whose right edge lies left of its left
    // edge has no width. Both give no index.
    EXPECT_EQ(price_chart::detailsIndexAt(50, 10, 110, 1), std::nullopt);
    EXPECT_EQ(price_chart::detailsIndexAt(50, 110, 10, 11), std::nullopt);

    const price_chart::AxisRange full{-0.5, 99.5};
    // Factor 0.5 halves the span of 100 around the anchor 49.5, which leaves 25 on either side.
    const price_chart::AxisRange in = price_chart::zoomRange(full, full, 0.5, 49.5);
    EXPECT_NEAR(in.span(), 50, 1e-9);
    EXPECT_NEAR(in.min, 24.5, 1e-9);
    // Never narrower than 1 % of the whole, never outside it.
    EXPECT_NEAR(price_chart::zoomRange(in, full, 0.0001, 49.5).span(), 1, 1e-9);
    EXPECT_EQ(price_chart::zoomRange(in, full, 10, 0), full);
    // Panning keeps the span of 10 and stops at the edge: 80 to 90 moved by 50 would end at 140,
    // so the range is set against 99.5 instead.
    EXPECT_EQ(price_chart::panRange(price_chart::AxisRange{80, 90}, full, 50), (price_chart::AxisRange{89.5, 99.5}));
    EXPECT_EQ(price_chart::panRange(price_chart::AxisRange{10, 20}, full, -50), (price_chart::AxisRange{-0.5, 9.5}));
}

}  // namespace
}  // namespace qv
