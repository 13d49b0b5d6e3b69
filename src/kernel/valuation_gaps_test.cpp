/*
 * Runs the detector once over four accounts, each set up for one rule: duplicates beside a gap, a
 * lone day, the cutoff, and the limit per account.
 */
#include "kernel/valuation_gaps.h"

#include <gtest/gtest.h>

#include "support/scoped_time_zone.h"

namespace qv {
namespace {

LocalDate day(int m, int d) {
    return LocalDate::fromYmd(2024, m, d);
}

TEST(ValuationTimeline, DuplicatesAndGapsByCalendarDay) {
    // Across the spring clock change a day is 23 hours long; days still count as days.
    testing::ScopedTimeZone pin("America/New_York");
    std::map<std::string, std::vector<DateTime>> stored;
    // Three times on 12 March fall on one local day, giving a count of 3, and the missing 10 March
    // is the day of the clock change.
    stored["a"] = {DateTime::local(2024, 3, 9), DateTime::local(2024, 3, 12, 0, 30), DateTime::local(2024, 3, 12, 18),
                   DateTime::local(2024, 3, 12, 23), DateTime::local(2024, 3, 13)};
    // A single day has no neighbour, so it yields no gap.
    stored["b"] = {DateTime::local(2024, 3, 1)};
    stored["c"] = {DateTime::local(2024, 1, 1), DateTime::local(2024, 1, 5)};  // before the cutoff
    std::vector<DateTime> many;
    // Every second day from 1 April, with day numbers running past the month's end: 41 days, 40
    // one-day gaps.
    for (int i = 0; i < 41; ++i) many.push_back(DateTime::local(2024, 4, 1 + 2 * i));
    stored["d"] = many;
    const ValuationTimelineIssues issues = detectValuationTimelineIssues(stored, DateTime::local(2024, 2, 1));
    ASSERT_EQ(issues.duplicates.size(), 1u);
    EXPECT_EQ(issues.duplicates[0], (DuplicateValuationDay{"a", day(3, 12), 3}));
    // One gap from a and 30 from d.
    ASSERT_EQ(issues.gaps.size(), 31u);
    EXPECT_EQ(issues.gaps[0], (ValuationGap{"a", day(3, 10), 2, day(3, 9), day(3, 12)}));
    EXPECT_EQ(issues.gaps[1], (ValuationGap{"d", day(4, 2), 1, day(4, 1), day(4, 3)}));
    EXPECT_EQ(issues.gaps.back().accountId, "d");  // only the first 30 of d's 40
}

}  // namespace
}  // namespace qv
