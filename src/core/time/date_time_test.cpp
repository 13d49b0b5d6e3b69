/*
 * Tests DateTime and the clocks: writing and reading ISO text, local time around daylight-saving
 * changes, calendar arithmetic, rounding, comparison and the limits of the range. Tests that
 * depend on the process zone set it through ScopedTimeZone before they build local values, because
 * both local() and the field accessors look the zone up when called. Expected local results are
 * mostly stated as UTC instants, which do not depend on that lookup. The yearly sweep takes the C
 * library's localtime_r as its reference, and the clock tests go through the Clock interface.
 */
#include "core/time/date_time.h"

#include "core/time/clock.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

namespace qv {
namespace {

using testing::ScopedTimeZone;

constexpr int64_t kHour = kMicrosecondsPerHour;

TEST(DateTimeIso, WritesUtcAndLocalForms) {
    // Must come before the table, since the local rows are resolved in the zone in effect while
    // they are built.
    ScopedTimeZone tz("America/New_York");
    struct Case {
        DateTime value;
        const char* text;
    };
    // The rows cover each year width: 999 is padded to four digits, while 10000 and beyond take a
    // sign and six. One microsecond before the epoch must borrow through all the fields. In the
    // last row 03:00 UTC less five hours is 22:00 on the day before.
    const Case cases[] = {
        {DateTime::utc(2024, 3, 5), "2024-03-05T00:00:00.000Z"},
        {DateTime(), "1970-01-01T00:00:00.000Z"},
        {DateTime::utc(2025, 3, 1, 8, 30, 5, 123), "2025-03-01T08:30:05.123Z"},
        {DateTime::utc(2025, 3, 1, 8, 30, 5, 123, 456), "2025-03-01T08:30:05.123456Z"},
        {DateTime::utc(2025, 3, 1, 8, 30, 5, 0, 1), "2025-03-01T08:30:05.000001Z"},
        {DateTime::utc(2024, 2, 29, 23, 59, 59, 999, 999), "2024-02-29T23:59:59.999999Z"},
        {DateTime::fromMicrosecondsSinceEpoch(-1, true), "1969-12-31T23:59:59.999999Z"},
        {DateTime::utc(999, 1, 2), "0999-01-02T00:00:00.000Z"},
        {DateTime::utc(-1, 6, 1), "-0001-06-01T00:00:00.000Z"},
        {DateTime::utc(12345), "+012345-01-01T00:00:00.000Z"},
        {DateTime::utc(-12345, 11, 30, 9, 8, 7, 6), "-012345-11-30T09:08:07.006Z"},
        {DateTime::utc(10000, 1, 1), "+010000-01-01T00:00:00.000Z"},
        {DateTime::utc(-9999, 12, 31), "-9999-12-31T00:00:00.000Z"},
        {DateTime::local(2024, 3, 5, 14, 7, 9), "2024-03-05T14:07:09.000"},
        {DateTime::local(2024, 7, 1, 0, 0, 0, 5, 7), "2024-07-01T00:00:00.005007"},
        {DateTime::utc(2024, 3, 6, 3).toLocal(), "2024-03-05T22:00:00.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value.toIso8601String(), c.text);
}

TEST(DateTimeIso, ReadsZonedFormsAsUtc) {
    ScopedTimeZone tz("Europe/Berlin");  // must not matter for zoned input
    struct Case {
        const char* text;
        DateTime expected;
    };
    // A zone offset is taken off the written time, so 10:00-05:30 is 15:30 UTC and 23:30-0100
    // falls on the next day. Other rows leave out minutes or seconds, use a comma for the
    // fraction, or give a seventh digit that is dropped.
    const Case cases[] = {
        {"2024-03-05T00:00:00.000Z", DateTime::utc(2024, 3, 5)},
        {"2024-03-05T00:00:00Z", DateTime::utc(2024, 3, 5)},
        {"2024-03-05 10:00:00z", DateTime::utc(2024, 3, 5, 10)},
        {"2024-03-05t10:00Z", DateTime::utc(2024, 3, 5, 10)},
        {"2024-03-05T14Z", DateTime::utc(2024, 3, 5, 14)},
        {"2024-03-05T10:00:00+01:00", DateTime::utc(2024, 3, 5, 9)},
        {"2024-03-05T10:00:00 +01:00", DateTime::utc(2024, 3, 5, 9)},
        {"2024-03-05T10:00:00-05:30", DateTime::utc(2024, 3, 5, 15, 30)},
        {"2024-03-05T23:30:00-0100", DateTime::utc(2024, 3, 6, 0, 30)},
        {"2024-12-31T23:30:00-01", DateTime::utc(2025, 1, 1, 0, 30)},
        {"2025-01-01T00:15:00+01:00", DateTime::utc(2024, 12, 31, 23, 15)},
        {"2024-03-01T00:30:00+01:00", DateTime::utc(2024, 2, 29, 23, 30)},
        {"2024-02-29T12:00:00Z", DateTime::utc(2024, 2, 29, 12)},
        {"2024-03-05T14:07:09.5Z", DateTime::utc(2024, 3, 5, 14, 7, 9, 500)},
        {"2024-03-05T14:07:09,25Z", DateTime::utc(2024, 3, 5, 14, 7, 9, 250)},
        {"2024-03-05T14:07:09.123456Z", DateTime::utc(2024, 3, 5, 14, 7, 9, 123, 456)},
        {"2024-03-05T14:07:09.1234567Z", DateTime::utc(2024, 3, 5, 14, 7, 9, 123, 456)},
        {"2024-03-05T14:07:09.000001Z", DateTime::utc(2024, 3, 5, 14, 7, 9, 0, 1)},
        {"20240305T140709Z", DateTime::utc(2024, 3, 5, 14, 7, 9)},
        {"2024-03-05T24:00:00Z", DateTime::utc(2024, 3, 6)},
        {"1969-12-31T23:59:59.999999Z", DateTime::fromMicrosecondsSinceEpoch(-1, true)},
        {"+012345-01-01T00:00:00.000Z", DateTime::utc(12345)},
        {"-0001-06-01T00:00:00Z", DateTime::utc(-1, 6, 1)},
    };
    for (const Case& c : cases) {
        const auto got = DateTime::tryParse(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_TRUE(got->isUtc()) << c.text;
        // Only the instant is compared here, as the flag has its own check on the line before.
        EXPECT_EQ(got->microsecondsSinceEpoch(), c.expected.microsecondsSinceEpoch()) << c.text;
    }
}

TEST(DateTimeIso, ReadsUnzonedFormsAsLocalTime) {
    for (const char* zone : {"UTC", "America/New_York", "Europe/Berlin"}) {
        ScopedTimeZone tz(zone);
        SCOPED_TRACE(zone);
        struct Case {
            const char* text;
            DateTime expected;
        };
        // The table is rebuilt for each zone, because local() yields a different instant in each
        // of them. None of these dates is near a clock change, so each wall time has one meaning.
        const Case cases[] = {
            {"2024-03-05", DateTime::local(2024, 3, 5)},
            {"20240305", DateTime::local(2024, 3, 5)},
            {"2024-03-05T14:07:09.000", DateTime::local(2024, 3, 5, 14, 7, 9)},
            {"2024-03-05 14:07", DateTime::local(2024, 3, 5, 14, 7)},
            {"2024-07-01T12:00:00.000123", DateTime::local(2024, 7, 1, 12, 0, 0, 0, 123)},
            {"2024-12-31T23:59:59.999", DateTime::local(2024, 12, 31, 23, 59, 59, 999)},
        };
        for (const Case& c : cases) {
            const auto got = DateTime::tryParse(c.text);
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, c.expected) << c.text;
            EXPECT_FALSE(got->isUtc());
        }
        // The written hour must come back whatever the zone is, as it is local both when read and
        // when shown.
        EXPECT_EQ(DateTime::tryParse("2024-03-05T14:07:09")->hour(), 14);
    }
}

TEST(DateTimeIso, GarbageIsAbsent) {
    ScopedTimeZone tz("America/New_York");
    // The rows fail at different stages. "2024" has no digits left for a year once month and day
    // are set aside, a dangling colon or trailing space is left over at the end, and year 999999
    // is well formed but beyond the supported range. The last row spells its year with bytes that
    // are not ASCII digits.
    for (const char* bad : {"",
                            " ",
                            "abc",
                            "2024",
                            "2024-03",
                            "2024-3-5",
                            "2024-03-05T",
                            "2024-03-05T1",
                            "2024-03-05T12:",
                            "2024-03-05T12:0",
                            "2024-02-30",
                            "2023-02-29",
                            "2024-13-01",
                            "2024-00-10",
                            "2024-03-00",
                            "2024-03-05T25:00",
                            "2024-03-05T24:00:01",
                            "2024-03-05T12:60",
                            "2024-03-05T12:00:60",
                            "2024-03-05T12:00:00.",
                            "2024-03-05T12:00:00.Z",
                            "2024-03-05T12:00:00Zjunk",
                            "2024-03-05Z",
                            " 2024-03-05",
                            "2024-03-05 ",
                            "2024-03-05T12:00:00 ",
                            "2024-03-05T12:00:00+24:00",
                            "2024-03-05T12:00:00+01:60",
                            "2024-03-05T12:00:00+1",
                            "2024-03-05T12:00:00+01:00:00",
                            "9999999-01-01",
                            "+999999-01-01T00:00:00Z",
                            "2024-03-05X12:00",
                            "2024-03-05T12:00:00ZZ",
                            "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-03-05"}) {
        EXPECT_FALSE(DateTime::tryParse(bad).has_value()) << bad;
    }
    // The length of 11 takes in the NUL after the date. Passed as a plain C string, the text would
    // end before it and parse.
    EXPECT_FALSE(DateTime::tryParse(std::string_view("2024-03-05\0", 11)).has_value());
}

TEST(DateTimeIso, RoundTripsThroughText) {
    for (const char* zone : {"UTC", "America/New_York", "Europe/Berlin"}) {
        ScopedTimeZone tz(zone);
        // The values on both sides of zero check the rounding below the epoch. An instant in the
        // second pass of a repeated hour would not fit here, because its local text reads back as
        // the first pass.
        const int64_t instants[] = {0,
                                    -1,
                                    1,
                                    1709596800123456,
                                    1709596800000000,
                                    -62135596800000000,
                                    253402300799999999,
                                    1711846800000000 /* Berlin spring change */};
        for (int64_t micros : instants) {
            // The text carries the flag too: with Z it comes back as UTC and without it as local,
            // and == compares both parts.
            for (bool utc : {true, false}) {
                const DateTime value = DateTime::fromMicrosecondsSinceEpoch(micros, utc);
                const auto back = DateTime::tryParse(value.toIso8601String());
                ASSERT_TRUE(back.has_value()) << value.toIso8601String();
                EXPECT_EQ(*back, value) << zone << " " << value.toIso8601String();
            }
        }
    }
}

TEST(DateTimeLocal, FollowsTheProcessZone) {
    const DateTime noon = DateTime::utc(2024, 7, 1, 12);
    struct Case {
        const char* zone;
        int hour;
        int offsetHours;
    };
    // Noon UTC in July is 12 - 4 = 8 in New York and 12 + 2 = 14 in Berlin, both on summer time.
    for (const Case& c : {Case{"UTC", 12, 0}, Case{"America/New_York", 8, -4}, Case{"Europe/Berlin", 14, 2}}) {
        ScopedTimeZone tz(c.zone);
        const DateTime local = noon.toLocal();
        EXPECT_EQ(local.hour(), c.hour) << c.zone;
        EXPECT_EQ(local.timeZoneOffsetSeconds(), c.offsetHours * 3600) << c.zone;
        // The UTC value must not react to the process zone.
        EXPECT_EQ(noon.hour(), 12);
        // Converting only switches the flag, so the way back restores an equal value.
        EXPECT_EQ(local.toUtc(), noon);
        // The opposite direction: the same wall hour, resolved in this zone, must lead to the same
        // instant.
        EXPECT_EQ(DateTime::local(2024, 7, 1, c.hour).toUtc(), noon) << c.zone;
    }
}

TEST(DateTimeLocal, NewYorkDaylightSavingChanges) {
    ScopedTimeZone tz("America/New_York");
    // Spring: 02:00 EST jumps to 03:00 EDT on 10 March 2024 (07:00 UTC).
    const DateTime beforeJump = DateTime::local(2024, 3, 10, 1, 59, 59);
    EXPECT_EQ(beforeJump.timeZoneOffsetSeconds(), -5 * 3600);
    // 01:59:59 at -5 h is 06:59:59 UTC. One second later it is 07:00 UTC, which already reads with
    // -4 h.
    const DateTime afterJump = beforeJump.addSeconds(1);
    EXPECT_EQ(afterJump.toIso8601String(), "2024-03-10T03:00:00.000");
    EXPECT_EQ(afterJump.timeZoneOffsetSeconds(), -4 * 3600);
    // A skipped wall time moves forward by the gap.
    const DateTime skipped = DateTime::local(2024, 3, 10, 2, 30);
    // 02:30 read with the old offset of -5 h is 07:30 UTC, which shows as 03:30.
    EXPECT_EQ(skipped.toUtc(), DateTime::utc(2024, 3, 10, 7, 30));
    EXPECT_EQ(skipped.hour(), 3);
    // Autumn: 01:00..02:00 happens twice on 3 November 2024; the first (EDT) is meant.
    const DateTime repeated = DateTime::local(2024, 11, 3, 1, 30);
    EXPECT_EQ(repeated.toUtc(), DateTime::utc(2024, 11, 3, 5, 30));
    // 05:30 UTC plus an hour is 06:30 UTC, which reads 01:30 again but now with -5 h.
    const DateTime second = repeated.addSeconds(3600);
    EXPECT_EQ(second.hour(), 1);
    EXPECT_EQ(second.timeZoneOffsetSeconds(), -5 * 3600);
    // Calendar days keep the wall-clock time; exact days do not.
    const DateTime saturdayNoon = DateTime::local(2024, 3, 9, 12);
    EXPECT_EQ(saturdayNoon.addCalendarDays(1).toIso8601String(), "2024-03-10T12:00:00.000");
    // Noon on the 9th is 17:00 UTC and noon on the 10th is 16:00 UTC, so only 23 hours lie between
    // them.
    EXPECT_EQ(saturdayNoon.addCalendarDays(1).difference(saturdayNoon), 23 * kHour);
    EXPECT_EQ(saturdayNoon.addMicroseconds(kMicrosecondsPerDay).toIso8601String(), "2024-03-10T13:00:00.000");
    // Midnight of the change day, and day keys of local evenings.
    EXPECT_EQ(DateTime::local(2024, 3, 10, 15).startOfDay().toUtc(), DateTime::utc(2024, 3, 10, 5));
    // 23:00 on that day has -5 h, but its midnight came before the change and has -4 h. The offset
    // must be looked up for midnight itself, not carried over from the starting value.
    EXPECT_EQ(DateTime::local(2024, 11, 3, 23).startOfDay().toUtc(), DateTime::utc(2024, 11, 3, 4));
    // 03:00 UTC on the 6th is 22:00 on the 5th in New York, so one instant has two day keys.
    const DateTime lateEvening = DateTime::utc(2024, 3, 6, 3);
    EXPECT_EQ(lateEvening.dayKey(), "2024-03-06");
    EXPECT_EQ(lateEvening.toLocal().dayKey(), "2024-03-05");
    EXPECT_EQ(lateEvening.toLocal().epochDay(), epochDayFromCivil(2024, 3, 5));
    EXPECT_EQ(DateTime::fromEpochDay(epochDayFromCivil(2024, 3, 10)).toUtc(), DateTime::utc(2024, 3, 10, 5));
}

TEST(DateTimeLocal, BerlinDaylightSavingChanges) {
    ScopedTimeZone tz("Europe/Berlin");
    // 31 March 2024: 02:00 CET → 03:00 CEST at 01:00 UTC.
    EXPECT_EQ(DateTime::local(2024, 3, 31, 2, 30).toUtc(), DateTime::utc(2024, 3, 31, 1, 30));
    EXPECT_EQ(DateTime::local(2024, 3, 31, 2, 30).hour(), 3);
    // These two instants are one second apart on either side of the change, and the local text
    // jumps from 01:59:59 to 03:00:00.
    EXPECT_EQ(DateTime::utc(2024, 3, 31, 0, 59, 59).toLocal().toIso8601String(), "2024-03-31T01:59:59.000");
    EXPECT_EQ(DateTime::utc(2024, 3, 31, 1).toLocal().toIso8601String(), "2024-03-31T03:00:00.000");
    // 27 October 2024: 03:00 CEST → 02:00 CET at 01:00 UTC; 02:30 means the CEST one.
    EXPECT_EQ(DateTime::local(2024, 10, 27, 2, 30).toUtc(), DateTime::utc(2024, 10, 27, 0, 30));
    // An hour after the instant above, the same wall time 02:30 shows again, now at +1 h. The
    // local text alone cannot tell the two apart.
    EXPECT_EQ(DateTime::utc(2024, 10, 27, 1, 30).toLocal().toIso8601String(), "2024-10-27T02:30:00.000");
    // The reader must settle a repeated time the same way local() does.
    EXPECT_EQ(DateTime::tryParse("2024-10-27T02:30:00")->toUtc(), DateTime::utc(2024, 10, 27, 0, 30));
    // Year boundary in local time.
    EXPECT_EQ(DateTime::utc(2024, 12, 31, 23, 30).toLocal().dayKey(), "2025-01-01");
    // Midnight in Berlin in winter is 23:00 UTC on the day before, which here is also the year
    // before.
    EXPECT_EQ(DateTime::local(2025, 1, 1).toUtc(), DateTime::utc(2024, 12, 31, 23));
}

TEST(DateTimeLocal, EveryQuarterHourOfAYearRoundTripsThroughItsFields) {
    // Lord Howe is included because its clocks shift by half an hour, so code that assumes whole
    // hours would fail.
    for (const char* zone : {"America/New_York", "Europe/Berlin", "Australia/Lord_Howe"}) {
        ScopedTimeZone tz(zone);
        // Counts the steps whose wall time had already occurred. One repeated hour holds four
        // quarter-hour steps, and a repeated half hour holds two.
        int repeated = 0;
        // The loop steps through UTC instants, not wall times, so it also visits both passes of a
        // repeated hour and has no gap in spring.
        for (DateTime t = DateTime::utc(2024, 1, 1); t < DateTime::utc(2025, 1, 1);
             t = t.addMicroseconds(15 * kMicrosecondsPerMinute)) {
            const DateTime local = t.toLocal();
            const DateTimeFields f = local.fields();
            // localtime_r serves as the reference for the fields. Its years count from 1900 and
            // its months from 0, hence the corrections below.
            const time_t seconds = static_cast<time_t>(t.toUnixSeconds());
            struct tm tm {};
            ASSERT_TRUE(localtime_r(&seconds, &tm));
            ASSERT_EQ(f.year, tm.tm_year + 1900);
            ASSERT_EQ(f.month, tm.tm_mon + 1);
            ASSERT_EQ(f.day, tm.tm_mday);
            ASSERT_EQ(f.hour, tm.tm_hour);
            ASSERT_EQ(f.minute, tm.tm_min);
            // The C library numbers Sunday 0, while DateTimeFields uses 7 for it and agrees on the
            // other days.
            ASSERT_EQ(f.weekday, tm.tm_wday == 0 ? 7 : tm.tm_wday);
            // Fractions can be left out, since each step falls on a whole quarter of an hour.
            const DateTime back = DateTime::local(f.year, f.month, f.day, f.hour, f.minute, f.second);
            if (back != local) {
                // Only the second pass of a repeated wall time reads back as its first pass.
                ASSERT_TRUE(back.isBefore(local)) << zone << " " << t;
                ASSERT_EQ(back.fields().hour, f.hour);
                ++repeated;
            }
        }
        // A repeated hour (half an hour at Lord Howe) once a year.
        EXPECT_EQ(repeated, std::string(zone) == "Australia/Lord_Howe" ? 2 : 4) << zone;
    }
}

TEST(DateTime, FieldsCarryOverLikeCalendarArithmetic) {
    // Month 13 has index 12, which carries one year and leaves index 0, January.
    EXPECT_EQ(DateTime::utc(2024, 13, 1), DateTime::utc(2025, 1, 1));
    // Day 0 is the day before 1 March, and 2024 is a leap year, so it is the 29th.
    EXPECT_EQ(DateTime::utc(2024, 3, 0), DateTime::utc(2024, 2, 29));
    EXPECT_EQ(DateTime::utc(2024, 0, 1), DateTime::utc(2023, 12, 1));
    // Negative fields borrow from the larger ones: hour -1 on 1 January is 23:00 on 31 December.
    EXPECT_EQ(DateTime::utc(2024, 1, 1, -1), DateTime::utc(2023, 12, 31, 23));
    EXPECT_EQ(DateTime::utc(2024, 2, 28, 24), DateTime::utc(2024, 2, 29));
    // A single microsecond must ripple through each field up to the year.
    EXPECT_EQ(DateTime::utc(2024, 12, 31, 23, 59, 59, 999, 999).addMicroseconds(1).toIso8601String(),
              "2025-01-01T00:00:00.000Z");
    EXPECT_EQ(DateTime::utc(2024, 12, 31, 12).addCalendarDays(1), DateTime::utc(2025, 1, 1, 12));
    EXPECT_EQ(DateTime::utc(2024, 3, 1).addCalendarDays(-1), DateTime::utc(2024, 2, 29));
}

TEST(DateTime, AddMonthsClampsToTheMonthEnd) {
    // Day 31 shows the clamping, as it is missing from February and November.
    const DateTime jan31 = DateTime::utc(2024, 1, 31, 10, 15);
    EXPECT_EQ(jan31.addMonths(1), DateTime::utc(2024, 2, 29, 10, 15));
    EXPECT_EQ(jan31.addMonths(13), DateTime::utc(2025, 2, 28, 10, 15));
    EXPECT_EQ(jan31.addMonths(-2), DateTime::utc(2023, 11, 30, 10, 15));
    // Index 0 - 13 = -13 floors to two years back and month index 11, December 2022. That month
    // has 31 days, so the day stays.
    EXPECT_EQ(jan31.addMonths(-13), DateTime::utc(2022, 12, 31, 10, 15));
    ScopedTimeZone tz("America/New_York");
    // The target is the day the clocks change, and noon must still be noon although the offset
    // differs from February's.
    EXPECT_EQ(DateTime::local(2024, 2, 10, 12).addMonths(1).toIso8601String(), "2024-03-10T12:00:00.000");
}

TEST(DateTime, UnixSecondsAndMillisecondsRoundDown) {
    ScopedTimeZone tz("America/New_York");
    // The flag is left at its default, so the value is local: midnight UTC on 5 March shows as
    // 19:00 on the 4th in New York.
    const DateTime stored = DateTime::fromUnixSeconds(1709596800);
    EXPECT_FALSE(stored.isUtc());
    EXPECT_EQ(stored.toIso8601String(), "2024-03-04T19:00:00.000");
    EXPECT_EQ(stored.toUnixSeconds(), 1709596800);
    EXPECT_EQ(DateTime::fromUnixSeconds(1709596800, true).toIso8601String(), "2024-03-05T00:00:00.000Z");
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(1999999).toUnixSeconds(), 1);
    // One microsecond before the epoch belongs to second -1; truncating division would give 0.
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(-1).toUnixSeconds(), -1);
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(-1).millisecondsSinceEpoch(), -1);
    // 1,500 ms before midnight is 23:59:58.500, so the fraction counts up from the lower second.
    EXPECT_EQ(DateTime::fromMillisecondsSinceEpoch(-1500, true).toIso8601String(), "1969-12-31T23:59:58.500Z");
    EXPECT_EQ(DateTime::utc(1969, 12, 31, 23, 59, 59, 500).toUnixSeconds(), -1);
}

TEST(DateTime, ComparisonLooksAtTheInstantEqualityAlsoAtTheFlag) {
    ScopedTimeZone tz("Europe/Berlin");
    const DateTime utc = DateTime::utc(2024, 3, 5, 12);
    const DateTime local = utc.toLocal();
    EXPECT_NE(utc, local);
    EXPECT_TRUE(utc.isAtSameMomentAs(local));
    EXPECT_EQ(utc.compareTo(local), 0);
    // Neither value is less than the other although they are unequal, so a container sorted with <
    // would treat them as one key.
    EXPECT_FALSE(utc < local);
    EXPECT_FALSE(local < utc);
    const DateTime later = utc.addMicroseconds(1);
    EXPECT_TRUE(utc < later);
    EXPECT_TRUE(local.isBefore(later));
    EXPECT_TRUE(later.isAfter(local));
    // compareTo returns exactly 1 here, not just a positive number.
    EXPECT_EQ(later.compareTo(utc), 1);
    EXPECT_EQ(later.difference(utc), 1);
}

TEST(DateTime, AccessorsAndExtremes) {
    const DateTime t = DateTime::utc(2024, 3, 5, 14, 7, 9, 123, 456);
    const DateTimeFields f = t.fields();
    EXPECT_EQ(f.year, 2024);
    EXPECT_EQ(f.month, 3);
    EXPECT_EQ(f.day, 5);
    EXPECT_EQ(f.hour, 14);
    EXPECT_EQ(f.minute, 7);
    EXPECT_EQ(f.second, 9);
    EXPECT_EQ(f.millisecond, 123);
    EXPECT_EQ(f.microsecond, 456);
    // 5 March 2024 is a Tuesday, and the numbering starts with Monday as 1.
    EXPECT_EQ(t.weekday(), 2);
    EXPECT_EQ(t.date(), (CivilDate{2024, 3, 5}));
    EXPECT_EQ(t.startOfDay(), DateTime::utc(2024, 3, 5));
    // Far values clamp rather than overflow.
    const DateTime far = DateTime::utc(int64_t{1} << 40);
    EXPECT_EQ(far.microsecondsSinceEpoch(), DateTime::kMaxMicroseconds);
    // Scaling this many seconds to microseconds would overflow 64 bits; the product is formed in
    // 128 bits and then clamped.
    EXPECT_EQ(DateTime::fromUnixSeconds(INT64_MIN).microsecondsSinceEpoch(), -DateTime::kMaxMicroseconds);
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(DateTime::kMaxMicroseconds, true).toIso8601String(),
              "+275760-09-13T00:00:00.000Z");
    // The zone matters only from here on, since the checks above read instants or UTC fields.
    ScopedTimeZone tz("America/New_York");
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(INT64_MIN).year(), -271821);
    // The lower limit is a midnight in UTC. New York lies west of it, so the local fields show the
    // day before, the 19th, and must still be computed correctly at the edge.
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(-DateTime::kMaxMicroseconds).day(), 19);
}

TEST(Clock, FakeClockIsSettableAndAdvanceable) {
    ScopedTimeZone tz("UTC");
    testing::FakeClock clock(DateTime::utc(2024, 3, 5, 23, 59, 59));
    // Reads go through the interface that callers receive, while the changes below are made on the
    // fake itself.
    const Clock& asClock = clock;
    // The fake was set with a UTC value, yet now() must hand out a local one, as Clock promises.
    EXPECT_FALSE(asClock.now().isUtc());
    EXPECT_EQ(asClock.nowUtc(), DateTime::utc(2024, 3, 5, 23, 59, 59));
    // One second after 23:59:59 is midnight, so the day key moves on to the 6th.
    clock.advanceSeconds(1);
    EXPECT_EQ(asClock.now().dayKey(), "2024-03-06");
    clock.advanceDays(2);
    clock.advanceMilliseconds(5);
    // Two days on from the 6th is the 8th, plus the 5 ms, so the steps add up.
    EXPECT_EQ(asClock.nowUtc().toIso8601String(), "2024-03-08T00:00:00.005Z");
    clock.set(DateTime::utc(2000, 1, 1));
    EXPECT_EQ(asClock.nowUtc(), DateTime::utc(2000, 1, 1));
}

TEST(Clock, SystemClockReadsTheMachineTime) {
    // time() reads the coarse clock, which can lag the precise one by a tick.
    const auto seconds = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    };
    // The three readings must be taken in this order, so that the tested one is enclosed by the
    // other two. The bounds are inclusive because all three often fall within the same second.
    const int64_t before = seconds();
    const DateTime now = systemClock().now();
    const int64_t after = seconds();
    EXPECT_FALSE(now.isUtc());
    EXPECT_GE(now.toUnixSeconds(), before);
    EXPECT_LE(now.toUnixSeconds(), after);
}

}  // namespace
}  // namespace qv
