#include "features/quotes/domain/sync_state.h"

#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace qv {
namespace sync_state_cases {

using OptTime = std::optional<DateTime>;

// Today of every case: the caller passes the UTC midnight of the current UTC date.
const DateTime kToday = DateTime::utc(2026, 6, 15);

DateTime day(int64_t offset) {
    return DateTime::fromEpochDay(kToday.epochDay() + offset, true);
}

struct Case {
    const char* name;
    SyncPlanningInputs inputs;
    SyncCategory category;
    OptTime start;  // none: no window
    OptTime end;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

class SyncPlanningTable : public ::testing::TestWithParam<Case> {};

TEST_P(SyncPlanningTable, CategoryAndWindow) {
    const Case& c = GetParam();
    EXPECT_EQ(syncCategoryName(determineSyncCategory(c.inputs, kToday)), syncCategoryName(c.category));
    const auto window = calculateIncrementalWindow(c.inputs, kToday);
    ASSERT_EQ(window.has_value(), c.start.has_value());
    if (!window) return;
    EXPECT_EQ(window->start, *c.start);
    EXPECT_EQ(window->end, *c.end);
}

// Inputs: isOpen, closed date, first/last activity, first/last quote.
INSTANTIATE_TEST_SUITE_P(
    Planning, SyncPlanningTable,
    ::testing::Values(
        // Short history wins over a first activity far before it.
        Case{"short history, old activity",
             {true, {}, day(-1095), day(-3), day(-100), day(-1)},
             SyncCategory::needsHistoryBackfill,
             day(-372),
             day(0)},
        // 358 days back is no longer short; 357 is.
        Case{"history of 357 days",
             {true, {}, day(-300), day(-3), day(-357), day(-1)},
             SyncCategory::needsHistoryBackfill,
             day(-372),
             day(0)},
        Case{"history of 358 days",
             {true, {}, day(-300), day(-3), day(-358), day(-1)},
             SyncCategory::active,
             day(-6),
             day(0)},
        Case{"open, long history",
             {true, {}, day(-365), day(-3), day(-730), day(-2)},
             SyncCategory::active,
             day(-7),
             day(0)},
        Case{"last stored day today",
             {true, {}, day(-365), day(-3), day(-730), day(0)},
             SyncCategory::active,
             day(-5),
             day(0)},
        Case{"last stored day 6 days ahead",
             {true, {}, day(-365), day(-3), day(-730), day(6)},
             SyncCategory::active,
             day(-5),
             day(0)},
        // Stored history starts 44 days before the first activity: later than 45 days, so backfill.
        Case{"starts 44 days before first activity",
             {false, day(-10), day(-500), day(-10), day(-544), day(-11)},
             SyncCategory::needsBackfill,
             day(-552),
             day(-545)},
        Case{"starts 45 days before first activity",
             {false, day(-10), day(-500), day(-10), day(-545), day(-11)},
             SyncCategory::recentlyClosed,
             day(-16),
             day(0)},
        // An open position's backfill reaches back to the 372-day floor when that is earlier.
        Case{"open backfill floor",
             {true, {}, day(-315), day(-3), day(-359), day(-1)},
             SyncCategory::needsBackfill,
             day(-372),
             day(-360)},
        Case{"closed 30 days ago",
             {false, day(-30), day(-400), day(-30), day(-500), day(-30)},
             SyncCategory::recentlyClosed,
             day(-35),
             day(0)},
        Case{"closed 31 days ago",
             {false, day(-31), day(-400), day(-31), day(-500), day(-31)},
             SyncCategory::closed,
             {},
             {}},
        Case{"closed long ago, traded lately",
             {false, day(-90), day(-400), day(-20), day(-500), day(-90)},
             SyncCategory::recentlyClosed,
             day(-95),
             day(0)},
        Case{"closed, no quotes",
             {false, day(-400), day(-600), day(-400), {}, {}},
             SyncCategory::newSymbol,
             day(-645),
             day(0)},
        Case{"no activity, no quotes", {true, {}, {}, {}, {}, {}}, SyncCategory::newSymbol, day(-372), day(0)},
        Case{"open, recent activity, no quotes",
             {true, {}, day(-10), day(-10), {}, {}},
             SyncCategory::newSymbol,
             day(-372),
             day(0)},
        Case{"closed, nothing known", {false, {}, {}, {}, {}, {}}, SyncCategory::newSymbol, day(-45), day(0)}));

TEST(SyncPlanning, WindowPerCategoryWithoutDates) {
    const SyncPlanningInputs closedEmpty{false, {}, {}, {}, {}, {}};
    // active without any date falls back to 45 days; backfill without dates is today to today + 5.
    EXPECT_EQ(calculateSyncWindow(SyncCategory::active, closedEmpty, kToday), (SyncWindow{day(-45), day(0)}));
    EXPECT_EQ(calculateSyncWindow(SyncCategory::needsBackfill, closedEmpty, kToday), (SyncWindow{day(0), day(5)}));
    EXPECT_EQ(calculateSyncWindow(SyncCategory::closed, closedEmpty, kToday), std::nullopt);
    // A first stored day 2 days after the planned start: the end is pushed to start + 5.
    const SyncPlanningInputs shortSpan{false, {}, day(-600), day(-600), day(-650), day(-100)};
    EXPECT_EQ(calculateSyncWindow(SyncCategory::needsBackfill, shortSpan, kToday), (SyncWindow{day(-652), day(-647)}));
}

TEST(SyncPlanning, DaysAreReadInTheValuesOwnZone) {
    // 23:30 local in New York on 14 June is already 15 June in UTC; its day is 14 June.
    testing::ScopedTimeZone zone("America/New_York");
    const SyncPlanningInputs in{true, {}, {}, {}, day(-730), DateTime::local(2026, 6, 4, 23, 30)};
    EXPECT_EQ(calculateIncrementalWindow(in, DateTime::utc(2026, 6, 15, 3)), (SyncWindow{day(-16), day(0)}));
}

TEST(SyncPlanning, FxWindows) {
    const OptTime march1 = DateTime::utc(2026, 3, 1);
    struct FxCase {
        OptTime earliest, last;
        SyncWindow expected;
    } cases[] = {
        {march1, day(-10), {day(-15), day(0)}},
        {march1, day(0), {day(-5), day(0)}},
        {march1, day(-11), {DateTime::utc(2026, 1, 15), day(0)}},
        {{}, day(-11), {day(-1825), day(0)}},
        {{}, {}, {day(-1825), day(0)}},
    };
    for (const auto& c : cases) EXPECT_EQ(calculateFxIncrementalWindow(c.earliest, c.last, kToday), c.expected);
}

}  // namespace sync_state_cases
}  // namespace qv
