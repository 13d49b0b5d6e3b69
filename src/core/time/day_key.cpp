/*
 * Converts between calendar dates and a signed day count from 1970-01-01, and writes and reads
 * dates as text. Both conversions count years from March, which puts the leap day last and makes
 * month offsets a simple formula. epochDayFromCivil checks nothing, so text goes through
 * parseDayKey's range tests before it gets there.
 */
#include "core/time/day_key.h"

#include <cstdio>
#include <ostream>

namespace qv {

// Civil-date conversions after H. Hinnant's days_from_civil / civil_from_days.
int64_t epochDayFromCivil(int64_t year, int month, int day) {
    const int64_t y = year - (month <= 2 ? 1 : 0);
    // Rounds down for negative years, where plain division would round towards zero: y = -1 gives
    // era -1 and yoe 399, keeping yoe within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = month > 2 ? month - 3 : month + 9;
    // Days before the month, counted from March: April has mp 1, and (153 + 2) / 5 = 31.
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year cycle has 146097 days; 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01.
    return era * 146097 + doe - 719468;
}

CivilDate civilFromEpochDay(int64_t epochDay) {
    const int64_t z = epochDay + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. On a cycle's last day, doe 146096, this
    // gives (146096 - 100 + 4 - 1) / 365 = 399; without the last correction it would reach 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next civil year.
    return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeapYear(int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInMonth(int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

int weekdayOfEpochDay(int64_t epochDay) {
    // 1970-01-01 was a Thursday (4).
    int64_t r = (epochDay + 3) % 7;
    // The remainder of a negative number is negative in C++: day -5 gives -2, then 5, hence 6 for
    // Saturday.
    if (r < 0) r += 7;
    return static_cast<int>(r) + 1;
}

namespace {

std::string formatDate(const CivilDate& date, int yearWidth) {
    char buf[48];
    const bool negative = date.year < 0;
    // Negating in unsigned arithmetic also handles the smallest int64_t, whose magnitude does not
    // fit the signed type.
    const unsigned long long absYear =
        negative ? 0ULL - static_cast<unsigned long long>(date.year) : static_cast<unsigned long long>(date.year);
    std::snprintf(buf, sizeof buf, "%s%0*llu-%02d-%02d", negative ? "-" : "", yearWidth, absYear, date.month, date.day);
    return buf;
}

}  // namespace

std::string formatDayKey(const CivilDate& date) {
    return formatDate(date, 4);
}

std::string formatDayText(const CivilDate& date) {
    return formatDate(date, 1);
}

std::optional<CivilDate> parseDayKey(std::string_view text) {
    // The length test runs first, so the reads at 4 and 7 stay within the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto digits = [&](size_t from, size_t count, int& out) {
        out = 0;
        for (size_t i = from; i < from + count; ++i) {
            const char c = text[i];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0;
    if (!digits(0, 4, year) || !digits(5, 2, month) || !digits(8, 2, day)) return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    return CivilDate{year, month, day};
}

std::optional<int64_t> parseDayKeyToEpochDay(std::string_view text) {
    const auto date = parseDayKey(text);
    if (!date) return std::nullopt;
    return epochDayFromCivil(*date);
}

std::ostream& operator<<(std::ostream& out, const CivilDate& date) {
    return out << formatDayKey(date);
}

}  // namespace qv
