#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A date of the proleptic Gregorian calendar, without time or zone.
struct CivilDate {
    int64_t year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31

    auto operator<=>(const CivilDate&) const = default;
};

// Days since 1970-01-01 (negative before it). Month and day must be in range.
int64_t epochDayFromCivil(int64_t year, int month, int day);
inline int64_t epochDayFromCivil(const CivilDate& date) {
    return epochDayFromCivil(date.year, date.month, date.day);
}
CivilDate civilFromEpochDay(int64_t epochDay);

bool isLeapYear(int64_t year);
int daysInMonth(int64_t year, int month);
// 1 = Monday … 7 = Sunday.
int weekdayOfEpochDay(int64_t epochDay);

// "yyyy-MM-dd": the year zero-padded to at least four digits ("0999-01-02").
std::string formatDayKey(const CivilDate& date);
inline std::string formatDayKey(int64_t epochDay) {
    return formatDayKey(civilFromEpochDay(epochDay));
}
// "y-MM-dd": the same with the year as a plain number ("999-01-02"); equal to the key for years 1000..9999.
std::string formatDayText(const CivilDate& date);

// Reads exactly "yyyy-MM-dd" (four-digit year) naming a real calendar day; anything else is absent.
std::optional<CivilDate> parseDayKey(std::string_view text);
std::optional<int64_t> parseDayKeyToEpochDay(std::string_view text);

std::ostream& operator<<(std::ostream& out, const CivilDate& date);

}  // namespace qv
