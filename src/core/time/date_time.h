#pragma once

#include "core/time/day_key.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

inline constexpr int64_t kMicrosecondsPerMillisecond = 1000;
inline constexpr int64_t kMicrosecondsPerSecond = 1000 * kMicrosecondsPerMillisecond;
inline constexpr int64_t kMicrosecondsPerMinute = 60 * kMicrosecondsPerSecond;
inline constexpr int64_t kMicrosecondsPerHour = 60 * kMicrosecondsPerMinute;
inline constexpr int64_t kMicrosecondsPerDay = 24 * kMicrosecondsPerHour;
inline constexpr int64_t kSecondsPerDay = 86400;

// The calendar fields of a date-time as it holds them (local fields for a local value).
struct DateTimeFields {
    int64_t year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int microsecond = 0;    // 0..999, below the millisecond
    int weekday = 4;        // 1 = Monday … 7 = Sunday
    int offsetSeconds = 0;  // east of UTC; 0 for a UTC value
};

// An instant with microsecond precision plus a flag: a UTC value shows UTC fields, a local value shows
// the fields of the process time zone (TZ), looked up when asked, so a changed zone applies at once.
//
// Equality (==) holds when both the instant and the flag are equal; the ordering operators and
// compareTo look at the instant only, so a UTC and a local value of one moment are neither < nor >.
class DateTime {
public:
    // The epoch, UTC.
    constexpr DateTime() = default;

    // Values beyond ±kMaxMicroseconds are clamped to that range.
    static DateTime fromMicrosecondsSinceEpoch(int64_t micros, bool isUtc = false);
    static DateTime fromMillisecondsSinceEpoch(int64_t millis, bool isUtc = false);
    static DateTime fromUnixSeconds(int64_t seconds, bool isUtc = false);

    // From calendar fields. Fields out of range carry over (month 13 is January of the next year,
    // day 0 the last day of the previous month). A local wall time that a daylight-saving change skips
    // is moved forward by the gap; one that occurs twice means its earlier occurrence. Results beyond
    // ±100,000,000 days of the epoch are clamped to that range.
    static DateTime utc(int64_t year, int64_t month = 1, int64_t day = 1, int64_t hour = 0, int64_t minute = 0,
                        int64_t second = 0, int64_t millisecond = 0, int64_t microsecond = 0);
    static DateTime local(int64_t year, int64_t month = 1, int64_t day = 1, int64_t hour = 0, int64_t minute = 0,
                          int64_t second = 0, int64_t millisecond = 0, int64_t microsecond = 0);
    // Midnight at the start of the given day.
    static DateTime fromEpochDay(int64_t epochDay, bool isUtc = false);
    static DateTime fromCivil(const CivilDate& date, bool isUtc = false);

    // Lenient ISO-8601 reader: "2024-03-05", "2024-03-05T14:07", "2024-03-05 14:07:09.5",
    // "20240305T140709Z", "…+01:00", "…-0530", a fraction of any length (digits past the sixth are
    // dropped). With a zone designator the result is UTC; without one it is local time.
    // Anything else, or a field out of range, is absent.
    static std::optional<DateTime> tryParse(std::string_view text);

    int64_t microsecondsSinceEpoch() const { return micros_; }
    // Rounded towards negative infinity, so a moment before 1970 stays in its own millisecond/second.
    int64_t millisecondsSinceEpoch() const;
    int64_t toUnixSeconds() const;
    bool isUtc() const { return utc_; }

    DateTime toUtc() const { return DateTime(micros_, true); }
    DateTime toLocal() const { return DateTime(micros_, false); }

    DateTimeFields fields() const;
    int64_t year() const { return fields().year; }
    int month() const { return fields().month; }
    int day() const { return fields().day; }
    int hour() const { return fields().hour; }
    int minute() const { return fields().minute; }
    int second() const { return fields().second; }
    int millisecond() const { return fields().millisecond; }
    int microsecond() const { return fields().microsecond; }
    int weekday() const { return fields().weekday; }
    // Seconds east of UTC in effect at this instant; 0 for a UTC value.
    int timeZoneOffsetSeconds() const;

    // The calendar day of its own fields (no zone conversion) and that day's number.
    CivilDate date() const;
    int64_t epochDay() const;
    // "yyyy-MM-dd" of its own fields.
    std::string dayKey() const { return formatDayKey(date()); }
    // Midnight starting its own calendar day, in its own zone kind.
    DateTime startOfDay() const;

    // Exact elapsed time (a day of 24 hours even across a daylight-saving change).
    DateTime addMicroseconds(int64_t micros) const;
    DateTime addSeconds(int64_t seconds) const { return addMicroseconds(seconds * kMicrosecondsPerSecond); }
    // Calendar arithmetic on its own fields, keeping the wall-clock time.
    DateTime addCalendarDays(int64_t days) const;
    // The same day of the month n months later, clamped to the last day of a shorter month.
    DateTime addMonths(int64_t months) const;

    // this − other, in microseconds.
    int64_t difference(const DateTime& other) const { return micros_ - other.micros_; }

    // "2024-03-05T14:07:09.000" (local) or "2024-03-05T14:07:09.000Z" (UTC); three more fraction
    // digits when the microseconds below the millisecond are not zero. Years -9999..9999 take four
    // digits ("-0001" before year 1), others a sign and six digits ("+012345").
    std::string toIso8601String() const;

    int compareTo(const DateTime& other) const {
        return micros_ < other.micros_ ? -1 : micros_ > other.micros_ ? 1 : 0;
    }
    bool isBefore(const DateTime& other) const { return micros_ < other.micros_; }
    bool isAfter(const DateTime& other) const { return micros_ > other.micros_; }
    bool isAtSameMomentAs(const DateTime& other) const { return micros_ == other.micros_; }

    friend bool operator==(const DateTime& a, const DateTime& b) { return a.micros_ == b.micros_ && a.utc_ == b.utc_; }
    friend bool operator<(const DateTime& a, const DateTime& b) { return a.micros_ < b.micros_; }
    friend bool operator>(const DateTime& a, const DateTime& b) { return a.micros_ > b.micros_; }
    friend bool operator<=(const DateTime& a, const DateTime& b) { return a.micros_ <= b.micros_; }
    friend bool operator>=(const DateTime& a, const DateTime& b) { return a.micros_ >= b.micros_; }

    // The supported range: ±100,000,000 days around the epoch.
    static constexpr int64_t kMaxMicroseconds = 100'000'000 * kMicrosecondsPerDay;

private:
    constexpr DateTime(int64_t micros, bool isUtc) : micros_(micros), utc_(isUtc) {}

    int64_t micros_ = 0;
    bool utc_ = true;
};

// Writes the ISO-8601 text (for test messages and logs).
std::ostream& operator<<(std::ostream& out, const DateTime& value);

// Seconds east of UTC of the process time zone at the given Unix second.
int localOffsetSecondsAt(int64_t unixSeconds);

}  // namespace qv
