/*
 * Converts between an instant, held as microseconds since the epoch, and calendar fields read as
 * UTC or in the process time zone. Fields become an instant through fieldsToMicros and
 * clampToRange, and local ones also pass through resolveLocalSeconds to find the offset that
 * applied. The way back adds the offset to the instant and splits the sum in fieldsOfWall. Offsets
 * are looked up on each call and not cached. Sums that may outgrow 64 bits are formed in 128 bits
 * and clamped or rejected before they are narrowed.
 */
#include "core/time/date_time.h"

#include "core/text/zero_padded.h"

#include <algorithm>
#include <ctime>
#include <ostream>

namespace qv {

namespace {

using Wide = __int128;

// C++ division truncates towards zero, so a negative quotient with a remainder is lowered by one.
// For -1 and 1000, q is 0 and becomes -1, which keeps moments before 1970 in the unit they belong
// to.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// For a positive b the result is 0 to b - 1: floorMod(-1, 12) is -1 + 12 = 11.
int64_t floorMod(int64_t a, int64_t b) {
    return a - floorDiv(a, b) * b;
}

// The limits are tested at full width, so the final cast cannot lose bits.
int64_t clampToRange(Wide micros) {
    if (micros > DateTime::kMaxMicroseconds) return DateTime::kMaxMicroseconds;
    if (micros < -DateTime::kMaxMicroseconds) return -DateTime::kMaxMicroseconds;
    return static_cast<int64_t>(micros);
}

// Microseconds of the given fields read as UTC, with overflow carried into the larger fields.
Wide fieldsToMicros(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                    int64_t millisecond, int64_t microsecond) {
    const int64_t monthIndex = month - 1;
    // Month 0 of 2024 has index -1, which gives year 2023 and, on the next line, month 12.
    const int64_t y = year + floorDiv(monthIndex, 12);
    const int m = static_cast<int>(floorMod(monthIndex, 12)) + 1;
    // Days are counted from the first of the month, so day 0 or day 32 simply lands in the
    // neighbouring month.
    const Wide days = Wide(epochDayFromCivil(y, m, 1)) + Wide(day) - 1;
    Wide seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    return seconds * kMicrosecondsPerSecond + Wide(millisecond) * kMicrosecondsPerMillisecond + microsecond;
}

// The instant whose local wall-clock reading is `wallSeconds` (the wall time written as if UTC).
int64_t resolveLocalSeconds(int64_t wallSeconds) {
    // The wall time is read as if it were UTC and the offset is looked up a day before and a day
    // after it. Zone offsets are shorter than a day, so the wanted instant lies between the two
    // probes. Equal offsets are taken to mean that no change is near.
    const int before = localOffsetSecondsAt(wallSeconds - kSecondsPerDay);
    const int after = localOffsetSecondsAt(wallSeconds + kSecondsPerDay);
    if (before == after) return wallSeconds - before;
    const int64_t early = wallSeconds - before;
    const int64_t late = wallSeconds - after;
    // A candidate counts only if its own offset is the one used to compute it. In New York, 02:30
    // on 10 March 2024 gives 07:30 UTC with -5 h and 06:30 UTC with -4 h. Neither holds, so the
    // last return picks 07:30 UTC, which reads as 03:30. The names early and late refer to the
    // offset used, not to which instant comes first.
    const bool earlyValid = localOffsetSecondsAt(early) == before;
    const bool lateValid = localOffsetSecondsAt(late) == after;
    if (earlyValid && lateValid) return early < late ? early : late;  // repeated hour: the first one
    if (earlyValid) return early;
    if (lateValid) return late;
    return early;  // skipped hour: read with the offset before the change, i.e. moved forward
}

int64_t localFromWallMicros(int64_t wallMicros) {
    // Offsets are whole seconds, so only the seconds go through the zone lookup. The floor keeps
    // the remainder at 0 to 999,999, and it is added back unchanged.
    const int64_t seconds = floorDiv(wallMicros, kMicrosecondsPerSecond);
    const int64_t sub = wallMicros - seconds * kMicrosecondsPerSecond;
    return clampToRange(Wide(resolveLocalSeconds(seconds)) * kMicrosecondsPerSecond + sub);
}

DateTimeFields fieldsOfWall(int64_t wallMicros) {
    DateTimeFields f;
    // Flooring the day makes the rest non-negative, so plain division is enough below. For -1 the
    // day is -1 and the rest is 86,399,999,999, which splits into 23:59:59.999999.
    const int64_t days = floorDiv(wallMicros, kMicrosecondsPerDay);
    int64_t rest = wallMicros - days * kMicrosecondsPerDay;
    const CivilDate date = civilFromEpochDay(days);
    f.year = date.year;
    f.month = date.month;
    f.day = date.day;
    f.weekday = weekdayOfEpochDay(days);
    f.hour = static_cast<int>(rest / kMicrosecondsPerHour);
    rest %= kMicrosecondsPerHour;
    f.minute = static_cast<int>(rest / kMicrosecondsPerMinute);
    rest %= kMicrosecondsPerMinute;
    f.second = static_cast<int>(rest / kMicrosecondsPerSecond);
    rest %= kMicrosecondsPerSecond;
    f.millisecond = static_cast<int>(rest / kMicrosecondsPerMillisecond);
    f.microsecond = static_cast<int>(rest % kMicrosecondsPerMillisecond);
    return f;
}

// A small scanner for the ISO reader; never reads past the end.
struct Scanner {
    std::string_view s;
    size_t i = 0;

    bool atEnd() const { return i >= s.size(); }
    // Past the end this yields a NUL, so tests for a given character just fail there. A NUL inside
    // the text looks the same, which is why the end is detected with atEnd instead.
    char peek(size_t ahead = 0) const { return i + ahead < s.size() ? s[i + ahead] : '\0'; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    bool digitsAhead(size_t count, size_t from = 0) const {
        for (size_t k = 0; k < count; ++k)
            if (!isDigit(peek(from + k))) return false;
        return true;
    }
    // The caller must have made sure that this many digits follow, since neither the bounds nor
    // the characters are checked here.
    int64_t take(size_t count) {
        int64_t v = 0;
        for (size_t k = 0; k < count; ++k) v = v * 10 + (s[i++] - '0');
        return v;
    }
    size_t digitRun() const {
        size_t n = 0;
        while (isDigit(peek(n))) ++n;
        return n;
    }
};

}  // namespace

int localOffsetSecondsAt(int64_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tm {};
    // If the time cannot be broken down, the zone is treated as UTC.
    if (!localtime_r(&t, &tm)) return 0;
    return static_cast<int>(tm.tm_gmtoff);
}

DateTime DateTime::fromMicrosecondsSinceEpoch(int64_t micros, bool isUtc) {
    return DateTime(clampToRange(micros), isUtc);
}

DateTime DateTime::fromMillisecondsSinceEpoch(int64_t millis, bool isUtc) {
    return DateTime(clampToRange(Wide(millis) * kMicrosecondsPerMillisecond), isUtc);
}

DateTime DateTime::fromUnixSeconds(int64_t seconds, bool isUtc) {
    return DateTime(clampToRange(Wide(seconds) * kMicrosecondsPerSecond), isUtc);
}

DateTime DateTime::utc(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                       int64_t millisecond, int64_t microsecond) {
    return DateTime(clampToRange(fieldsToMicros(year, month, day, hour, minute, second, millisecond, microsecond)),
                    true);
}

DateTime DateTime::local(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                         int64_t millisecond, int64_t microsecond) {
    // The wall time is clamped so that it fits 64 bits for the zone lookup. The result is clamped
    // again afterwards, because applying the offset can push it past the limit.
    const int64_t wall = clampToRange(fieldsToMicros(year, month, day, hour, minute, second, millisecond, microsecond));
    return DateTime(localFromWallMicros(wall), false);
}

DateTime DateTime::fromEpochDay(int64_t epochDay, bool isUtc) {
    const int64_t wall = clampToRange(Wide(epochDay) * kMicrosecondsPerDay);
    return isUtc ? DateTime(wall, true) : DateTime(localFromWallMicros(wall), false);
}

DateTime DateTime::fromCivil(const CivilDate& date, bool isUtc) {
    return isUtc ? utc(date.year, date.month, date.day) : local(date.year, date.month, date.day);
}

std::optional<DateTime> DateTime::tryParse(std::string_view text) {
    Scanner sc{text};
    // Date: [+-]yyyy[yy]-MM-dd or the compact yyyyMMdd.
    int64_t sign = 1;
    if (sc.peek() == '+' || sc.peek() == '-') {
        sign = sc.peek() == '-' ? -1 : 1;
        ++sc.i;
    }
    const size_t run = sc.digitRun();
    const bool dashed = sc.peek(run) == '-';
    // Without a dash the digit run also holds month and day: "20240305" has 8 digits, 4 of them
    // for the year. For a run below 4 the subtraction wraps around, but the next line rejects such
    // a run first.
    const size_t yearDigits = dashed ? run : run - 4;
    if (run < 4 || yearDigits < 4 || yearDigits > 6) return std::nullopt;
    const int64_t year = sign * sc.take(yearDigits);
    if (sc.peek() == '-') ++sc.i;
    if (!sc.digitsAhead(2)) return std::nullopt;
    const int64_t month = sc.take(2);
    if (sc.peek() == '-') ++sc.i;
    if (!sc.digitsAhead(2)) return std::nullopt;
    const int64_t day = sc.take(2);
    // The month is tested before daysInMonth receives it, so that call sees only 1 to 12.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<int>(month))) return std::nullopt;

    int64_t hour = 0, minute = 0, second = 0, fraction = 0;
    bool zoned = false;
    int64_t offsetMinutes = 0;
    if (!sc.atEnd()) {
        const char sep = sc.peek();
        if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
        ++sc.i;
        if (!sc.digitsAhead(2)) return std::nullopt;
        hour = sc.take(2);
        // Reads two digits with or without a colon before them, and leaves the position untouched
        // when they are absent. A dangling colon as in "12:" thus stays unread and fails the end
        // check below.
        auto timeField = [&](int64_t& out) {
            if (sc.peek() == ':' && sc.digitsAhead(2, 1)) {
                ++sc.i;
            } else if (!sc.digitsAhead(2)) {
                return false;
            }
            out = sc.take(2);
            return true;
        };
        if (timeField(minute) && timeField(second) && (sc.peek() == '.' || sc.peek() == ',')) {
            ++sc.i;
            const size_t n = sc.digitRun();
            if (n == 0) return std::nullopt;
            // Scales the fraction to six digits: "5" becomes 500000 and "1234567" becomes 123456.
            for (size_t k = 0; k < 6; ++k) fraction = fraction * 10 + (k < n ? sc.s[sc.i + k] - '0' : 0);
            sc.i += n;
        }
        // One space may stand before a zone. If no zone follows, the position is put back, so a
        // trailing space is rejected.
        size_t zoneStart = sc.i;
        if (sc.peek() == ' ') ++sc.i;
        const char z = sc.peek();
        if (z == 'Z' || z == 'z') {
            ++sc.i;
            zoned = true;
        } else if ((z == '+' || z == '-') && sc.digitsAhead(2, 1)) {
            ++sc.i;
            const int64_t oh = sc.take(2);
            int64_t om = 0;
            if (sc.peek() == ':' && sc.digitsAhead(2, 1)) {
                ++sc.i;
                om = sc.take(2);
            } else if (sc.digitsAhead(2)) {
                om = sc.take(2);
            }
            if (oh > 23 || om > 59) return std::nullopt;
            // The sign covers hours and minutes together: -05:30 is -330 minutes, not -270.
            offsetMinutes = (z == '-' ? -1 : 1) * (oh * 60 + om);
            zoned = true;
        } else {
            sc.i = zoneStart;
        }
        if (!sc.atEnd()) return std::nullopt;
        // 24:00 is accepted only as the exact end of the day; fieldsToMicros then carries it to
        // the next midnight.
        const bool endOfDay = hour == 24 && minute == 0 && second == 0 && fraction == 0;
        if ((hour > 23 && !endOfDay) || minute > 59 || second > 59) return std::nullopt;
    }

    Wide micros = fieldsToMicros(year, month, day, hour, minute, second, 0, fraction);
    // The offset is east of UTC, so it is subtracted: 10:00+01:00 is 09:00 UTC.
    if (zoned) micros -= Wide(offsetMinutes) * kMicrosecondsPerMinute;
    // Unlike the factory functions, the reader refuses a value out of range instead of clamping
    // it.
    if (micros > kMaxMicroseconds || micros < -kMaxMicroseconds) return std::nullopt;
    if (zoned) return DateTime(static_cast<int64_t>(micros), true);
    return DateTime(localFromWallMicros(static_cast<int64_t>(micros)), false);
}

int64_t DateTime::millisecondsSinceEpoch() const {
    return floorDiv(micros_, kMicrosecondsPerMillisecond);
}

int64_t DateTime::toUnixSeconds() const {
    return floorDiv(micros_, kMicrosecondsPerSecond);
}

int DateTime::timeZoneOffsetSeconds() const {
    return utc_ ? 0 : localOffsetSecondsAt(floorDiv(micros_, kMicrosecondsPerSecond));
}

DateTimeFields DateTime::fields() const {
    const int offset = timeZoneOffsetSeconds();
    // Values stay within ±kMaxMicroseconds, so adding an offset of hours cannot overflow.
    DateTimeFields f = fieldsOfWall(micros_ + int64_t{offset} * kMicrosecondsPerSecond);
    f.offsetSeconds = offset;
    return f;
}

CivilDate DateTime::date() const {
    const DateTimeFields f = fields();
    return CivilDate{f.year, f.month, f.day};
}

int64_t DateTime::epochDay() const {
    const int offset = timeZoneOffsetSeconds();
    return floorDiv(micros_ + int64_t{offset} * kMicrosecondsPerSecond, kMicrosecondsPerDay);
}

DateTime DateTime::startOfDay() const {
    return fromEpochDay(epochDay(), utc_);
}

DateTime DateTime::addMicroseconds(int64_t micros) const {
    return DateTime(clampToRange(Wide(micros_) + micros), utc_);
}

DateTime DateTime::addCalendarDays(int64_t days) const {
    // The shifted day goes back through utc() or local(), so the zone offset is worked out anew
    // for the target day.
    const DateTimeFields f = fields();
    return utc_ ? utc(f.year, f.month, f.day + days, f.hour, f.minute, f.second, f.millisecond, f.microsecond)
                : local(f.year, f.month, f.day + days, f.hour, f.minute, f.second, f.millisecond, f.microsecond);
}

DateTime DateTime::addMonths(int64_t months) const {
    const DateTimeFields f = fields();
    // Counts months from 0, so 31 January plus 13 gives index 13, which is February of the next
    // year. Day 31 is then cut to 28 or 29; left alone it would carry over into March.
    const int64_t monthIndex = f.month - 1 + months;
    const int64_t year = f.year + floorDiv(monthIndex, 12);
    const int month = static_cast<int>(floorMod(monthIndex, 12)) + 1;
    const int day = std::min(f.day, daysInMonth(year, month));
    return utc_ ? utc(year, month, day, f.hour, f.minute, f.second, f.millisecond, f.microsecond)
                : local(year, month, day, f.hour, f.minute, f.second, f.millisecond, f.microsecond);
}

// Without printf: the change log and the exports write several per row.
std::string DateTime::toIso8601String() const {
    const DateTimeFields f = fields();
    std::string out;
    // The longest form, with a signed six-digit year, six fraction digits and Z, takes 30
    // characters.
    out.reserve(32);
    const bool negative = f.year < 0;
    const long long absYear = negative ? -f.year : f.year;
    if (absYear > 9999) out.push_back(negative ? '-' : '+');
    else if (negative) out.push_back('-');
    appendZeroPadded(out, absYear, absYear > 9999 ? 6 : 4);
    const auto field = [&out](char before, int value, std::size_t width) {
        out.push_back(before);
        appendZeroPadded(out, value, width);
    };
    field('-', f.month, 2);
    field('-', f.day, 2);
    field('T', f.hour, 2);
    field(':', f.minute, 2);
    field(':', f.second, 2);
    field('.', f.millisecond, 3);
    // Follows the milliseconds without a separator: 5 ms and 7 µs give ".005007".
    if (f.microsecond != 0) appendZeroPadded(out, f.microsecond, 3);
    if (utc_) out.push_back('Z');
    return out;
}

std::ostream& operator<<(std::ostream& out, const DateTime& value) {
    return out << value.toIso8601String();
}

}  // namespace qv
