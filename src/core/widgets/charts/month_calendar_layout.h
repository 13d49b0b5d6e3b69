#pragma once

// Month calendar geometry: the days of one month in a grid of seven columns with Sunday first, and
// the month title in the locale's own words. The grid is pure; the painting widget only draws it.

#include <QString>

#include <vector>

namespace qv {

namespace l10n {
class Locale;
}

struct CalendarMonth {
    int year = 1970;
    int month = 1;  // 1…12

    // Months before or after, across years (January − 1 is December of the year before).
    CalendarMonth plus(int months) const;
    int dayCount() const;
    // Sunday = 0 … Saturday = 6, of the month's first day.
    int firstWeekday() const;

    bool operator==(const CalendarMonth&) const = default;
};

struct CalendarCell {
    int day = 0;  // 1…31
    int row = 0;
    int column = 0;  // 0 = Sunday

    bool operator==(const CalendarCell&) const = default;
};

struct MonthCalendarLayout {
    int leading = 0;  // empty cells before the first day
    int rows = 0;
    std::vector<CalendarCell> cells;  // one per day, in order
};

// Sunday first: the first day sits in column firstWeekday(), after that many empty cells.
MonthCalendarLayout monthCalendarLayout(const CalendarMonth& month);

// The month and year as the locale writes them ("yMMMM": "December 2026", "2026年12月").
QString monthYearTitle(const l10n::Locale& locale, const CalendarMonth& month);

}  // namespace qv
