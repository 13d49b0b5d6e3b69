/*
 * Checks the date conversions, the leap-year rule, and the text forms. Fixed dates pin the day
 * numbers to known values, while a long walk compares each conversion with a calendar advanced by
 * hand. The text tests cover padding and the inputs the parser must turn down.
 */
#include "core/time/day_key.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(DayKey, EpochDayMatchesKnownDates) {
    struct Case {
        CivilDate date;
        int64_t epochDay;
        int weekday;
    };
    // 1600-02-29 is the last day of a 400-year cycle, and 1900-03-01 follows a February without a
    // leap day; both sit where the year arithmetic is most delicate.
    const Case cases[] = {
        {{1970, 1, 1}, 0, 4},        {{1969, 12, 31}, -1, 3}, {{2000, 3, 1}, 11017, 3},     {{2024, 2, 29}, 19782, 4},
        {{1600, 2, 29}, -135081, 2}, {{1, 1, 1}, -719162, 1}, {{9999, 12, 31}, 2932896, 5}, {{1900, 3, 1}, -25508, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(formatDayKey(c.date));
        EXPECT_EQ(epochDayFromCivil(c.date), c.epochDay);
        EXPECT_EQ(civilFromEpochDay(c.epochDay), c.date);
        EXPECT_EQ(weekdayOfEpochDay(c.epochDay), c.weekday);
    }
}

TEST(DayKey, ConsecutiveDaysWalkTheCalendar) {
    // Every day across several 400-year cycles, both sides of the epoch: the next epoch day is always
    // the next calendar day.
    CivilDate expected = civilFromEpochDay(-800000);
    // The start value comes from the function under test, so this loop proves the steps and the
    // round trip, while the known dates above fix the absolute position. ASSERT stops at the first
    // mismatch instead of reporting it for every later day.
    for (int64_t day = -800000; day <= 800000; ++day) {
        const CivilDate got = civilFromEpochDay(day);
        ASSERT_EQ(got, expected) << day;
        ASSERT_EQ(epochDayFromCivil(got), day);
        // The month length comes from daysInMonth, so a wrong leap rule would show up here too:
        // 2023-02-28 must step to 03-01.
        if (expected.day < daysInMonth(expected.year, expected.month)) {
            ++expected.day;
        } else if (expected.month < 12) {
            ++expected.month, expected.day = 1;
        } else {
            ++expected.year, expected.month = 1, expected.day = 1;
        }
    }
}

TEST(DayKey, LeapYears) {
    EXPECT_TRUE(isLeapYear(2024));
    EXPECT_TRUE(isLeapYear(2000));
    EXPECT_FALSE(isLeapYear(1900));
    EXPECT_FALSE(isLeapYear(2023));
    EXPECT_EQ(daysInMonth(2024, 2), 29);
    EXPECT_EQ(daysInMonth(2100, 2), 28);
    EXPECT_EQ(daysInMonth(2024, 13), 0);
}

TEST(DayKey, FormatsPaddedKeyAndPlainText) {
    EXPECT_EQ(formatDayKey(CivilDate{2024, 3, 5}), "2024-03-05");
    EXPECT_EQ(formatDayKey(CivilDate{999, 1, 2}), "0999-01-02");
    EXPECT_EQ(formatDayText(CivilDate{999, 1, 2}), "999-01-02");
    EXPECT_EQ(formatDayText(CivilDate{2024, 12, 31}), "2024-12-31");
    EXPECT_EQ(formatDayKey(int64_t{19782}), "2024-02-29");
    // The width of four is a minimum, so a five-digit year is written in full.
    EXPECT_EQ(formatDayKey(CivilDate{12345, 6, 7}), "12345-06-07");
}

TEST(DayKey, ParsesOnlyRealDaysInTheStrictForm) {
    EXPECT_EQ(parseDayKey("2024-02-29"), (CivilDate{2024, 2, 29}));
    EXPECT_EQ(parseDayKey("0999-01-02"), (CivilDate{999, 1, 2}));
    // An empty optional never equals a value, so this also checks that parsing succeeded.
    EXPECT_EQ(parseDayKeyToEpochDay("1970-01-01"), 0);
    // Most entries break the length or the separators. "+024-03-05" and "abcd-ef-gh" pass both and
    // fail on the digits, while "2024-04-31" fails only on the month's length.
    for (const char* bad :
         {"", "2023-02-29", "2024-13-01", "2024-00-01", "2024-01-00", "2024-04-31", "2024-3-05", "2024-03-5",
          "2024/03/05", " 2024-03-05", "2024-03-05 ", "20240305", "+024-03-05", "2024-03-05T00:00:00", "abcd-ef-gh"}) {
        EXPECT_FALSE(parseDayKey(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace qv
