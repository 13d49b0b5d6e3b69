#include "core/widgets/charts/month_calendar_layout.h"

#include <gtest/gtest.h>

#include "core/text/number_text.h"
#include "l10n/locale.h"

namespace qv {
namespace {

TEST(MonthCalendarLayout, SundayFirstCells) {
    struct Case {
        CalendarMonth month;
        int leading;
        int rows;
        int days;
    } cases[] = {
        {{2026, 2}, 0, 4, 28},   // 28 days from a Sunday: exactly four rows
        {{2025, 3}, 6, 6, 31},   // 31 days from a Saturday: six leading cells, six rows
        {{2024, 12}, 0, 5, 31},  // a Sunday
        {{2024, 1}, 1, 5, 31},   // a Monday: one leading cell
        {{2024, 2}, 4, 5, 29},   // leap February from a Thursday
        {{1900, 2}, 4, 5, 28},   // no leap day in 1900
    };
    for (const auto& c : cases) {
        const auto layout = monthCalendarLayout(c.month);
        SCOPED_TRACE(intText(c.month.year) + "-" + intText(c.month.month));
        EXPECT_EQ(layout.leading, c.leading);
        EXPECT_EQ(layout.rows, c.rows);
        ASSERT_EQ(static_cast<int>(layout.cells.size()), c.days);
        EXPECT_EQ(layout.cells.front(), (CalendarCell{1, 0, c.leading}));
        const int last = c.leading + c.days - 1;
        EXPECT_EQ(layout.cells.back(), (CalendarCell{c.days, last / 7, last % 7}));
    }
    // 1 March 2025 is a Saturday; the 2nd starts the second row under Sunday.
    EXPECT_EQ(monthCalendarLayout({2025, 3}).cells[1], (CalendarCell{2, 1, 0}));
}

TEST(MonthCalendarLayout, MonthsAcrossYears) {
    EXPECT_EQ((CalendarMonth{2025, 1}.plus(-1)), (CalendarMonth{2024, 12}));
    EXPECT_EQ((CalendarMonth{2024, 12}.plus(1)), (CalendarMonth{2025, 1}));
    EXPECT_EQ((CalendarMonth{2024, 5}.plus(-17)), (CalendarMonth{2022, 12}));
    EXPECT_EQ((CalendarMonth{2024, 5}.plus(20)), (CalendarMonth{2026, 1}));
}

TEST(MonthCalendarLayout, TitleInTheLocalesWords) {
    EXPECT_EQ(monthYearTitle(l10n::Locale(u"en"), {2026, 12}), "December 2026");
    EXPECT_EQ(monthYearTitle(l10n::Locale(u"zh"), {2026, 12}), QString::fromUtf8("2026年12月"));
    EXPECT_EQ(monthYearTitle(l10n::Locale(u"de"), {2025, 3}), QString::fromUtf8("März 2025"));
}

}  // namespace
}  // namespace qv
