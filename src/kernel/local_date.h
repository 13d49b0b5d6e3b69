#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "core/time/day_key.h"

namespace qv {

// A calendar day of the kernel (a "local date"), held as its epoch day: the day's calendar fields
// taken as midnight UTC, counted from 1970-01-01. Day lookups therefore never depend on the
// machine's zone, and a date is a plain integer to compare, hash and store.
class LocalDate {
public:
    constexpr LocalDate() = default;
    static constexpr LocalDate fromEpochDay(std::int64_t day) {
        LocalDate d;
        d.day_ = static_cast<std::int32_t>(day);
        return d;
    }
    // Fields out of range carry over like a calendar does (month 13 is January of the next year).
    static LocalDate fromYmd(std::int64_t year, std::int64_t month, std::int64_t day);

    constexpr std::int64_t epochDay() const { return day_; }
    CivilDate civil() const { return civilFromEpochDay(day_); }
    std::int64_t year() const { return civil().year; }
    int month() const { return civil().month; }  // 1 to 12
    int day() const { return civil().day; }      // 1 to 31

    constexpr LocalDate addDays(std::int64_t n) const { return fromEpochDay(day_ + n); }
    // The shared day text: year without padding, "-", month and day on two digits.
    std::string dayKey() const { return formatDayText(civil()); }

    constexpr auto operator<=>(const LocalDate&) const = default;

private:
    std::int32_t day_ = 0;
};

inline std::int64_t epochDay(LocalDate date) {
    return date.epochDay();
}
// year × 12 + month: March 2024 is 24291.
std::int64_t monthKey(LocalDate date);

}  // namespace qv
