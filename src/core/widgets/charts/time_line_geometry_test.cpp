/*
 * Checks the chart geometry with numbers that can be worked out by hand. Width 104 is used
 * throughout because it leaves 100 usable pixels, so positions read as percentages. The tick test
 * pins the time zone, since its expected moments depend on the local calendar.
 */
#include "core/widgets/charts/time_line_geometry.h"

#include "core/time/date_time.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qv::time_line {
namespace {

std::int64_t timeLineDay(int year, int month, int day) {
    return DateTime::local(year, month, day).microsecondsSinceEpoch();
}

TEST(TimeLineGeometry, MomentsMapLinearlyAcrossTheWidthLessTheRightMargin) {
    const auto a = timeLineDay(2026, 1, 1);
    const auto b = timeLineDay(2026, 1, 11);
    EXPECT_DOUBLE_EQ(xForTime(a, a, b, 104), 0);
    EXPECT_DOUBLE_EQ(xForTime(b, a, b, 104), 100);
    // Five of the ten days have passed, so the moment sits at half of the 100 pixels.
    EXPECT_DOUBLE_EQ(xForTime(timeLineDay(2026, 1, 6), a, b, 104), 50);
    EXPECT_DOUBLE_EQ(xForTime(timeLineDay(2027, 1, 1), a, b, 104), 100);  // clamped
    // One moment: the middle, wherever it is asked for.
    EXPECT_DOUBLE_EQ(xForTime(a, a, a, 104), 50);
}

TEST(TimeLineGeometry, NearestMomentSnapsAndBreaksTiesTowardTheEarlierOne) {
    const std::vector<std::int64_t> times = {0, 100, 200, 1000};
    struct Case {
        double x;
        std::size_t index;
    };
    // Width 104: usable 100, so x is the share of [0, 1000] in tenths.
    const Case cases[] = {{-5, 0}, {0, 0}, {4, 0}, {5, 0} /* 50: tie */, {6, 1}, {15, 1} /* 150: tie */,
                          {16, 2}, {60, 2} /* 600: tie */, {61, 3}, {200, 3}};
    for (const auto& c : cases) EXPECT_EQ(nearestTimeIndex(times, c.x, 104), c.index) << c.x;
    EXPECT_EQ(nearestTimeIndex({}, 3, 104), std::nullopt);
    // A single moment is the answer for whatever column is asked, here far to the right.
    EXPECT_EQ(nearestTimeIndex({42}, 90, 104), 0u);
}

TEST(TimeLineGeometry, RangesSkipGapsPadAndWidenFlatValues) {
    EXPECT_EQ(paddedRange({std::nullopt, std::nullopt}, 0.1), std::nullopt);
    // The span of 10 gives a padding of 1 on either side of 2 and 12.
    EXPECT_EQ(paddedRange({2.0, std::nullopt, 12.0}, 0.1), (ValueRange{1, 13}));
    EXPECT_EQ(paddedRange({5.0, 5.0}, 0), (ValueRange{4, 6}));
    const VerticalBand withAxis = verticalBand(100, true);
    const VerticalBand without = verticalBand(100, false);
    // The axis band of 16 and the top margin of 4 come off the height of 100.
    EXPECT_DOUBLE_EQ(withAxis.bottom, 80);
    EXPECT_DOUBLE_EQ(without.bottom, 96);
    EXPECT_DOUBLE_EQ(yForValue(13, {1, 13}, withAxis), 4);
    EXPECT_DOUBLE_EQ(yForValue(1, {1, 13}, withAxis), 80);
    // 10 less 20 would be negative, so the bottom is held at the top margin and the band has no
    // height.
    EXPECT_DOUBLE_EQ(verticalBand(10, true).bottom, 4);
}

TEST(TimeLineGeometry, TicksFollowTheLocalCalendar) {
    const qv::testing::ScopedTimeZone zone("Europe/Berlin");
    // Days: every 7 from the first day, across the March clock change.
    const auto days = intervalTicks(timeLineDay(2026, 3, 20), timeLineDay(2026, 4, 10), TickUnit::days, 7);
    // 20 March, 27 March, 3 April and 10 April: a tick that falls exactly on the last moment is
    // kept.
    ASSERT_EQ(days.size(), 4u);
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(days[1]).day(), 27);
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(days[2]).dayKey(), "2026-04-03");
    // This is the first tick after the clock change. Steps of 7 × 24 hours would land at 01:00
    // here.
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(days[2]).hour(), 0);
    // Months: from the first month start on or after the first moment.
    const auto months = intervalTicks(timeLineDay(2026, 1, 15), timeLineDay(2026, 12, 31), TickUnit::months, 2);
    std::vector<std::string> keys;
    for (const auto t : months) keys.push_back(DateTime::fromMicrosecondsSinceEpoch(t).dayKey());
    // 1 January lies before the first moment, so counting starts in February; the tick after
    // December would be past the end.
    EXPECT_EQ(keys, (std::vector<std::string>{"2026-02-01", "2026-04-01", "2026-06-01", "2026-08-01", "2026-10-01",
                                              "2026-12-01"}));
    const auto years = intervalTicks(timeLineDay(2026, 1, 1), timeLineDay(2030, 12, 31), TickUnit::years, 2);
    // The first moment is itself a 1 January and counts, which gives 2026, 2028 and 2030.
    ASSERT_EQ(years.size(), 3u);
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(years[2]).dayKey(), "2030-01-01");
    EXPECT_TRUE(intervalTicks(10, 5, TickUnit::days, 1).empty());
}

}  // namespace
}  // namespace qv::time_line
