/*
 * Checks the daily P&L calendar at three levels: the helpers that lay out a month and make preview
 * data, the calendar view inside a themed host, and the dashboard widget in preview mode. The view
 * tests feed synthetic points, whose figures follow from the day of the month, through a shared
 * fixture. Its open() has to run before day() or nav(), because both search the view it creates.
 * It also pins today to 2024-03-05, which the expected dates rely on.
 */
#include "features/dashboard/presentation/pnl/daily_pnl_dashboard_widget.h"

#include "core/text/number_text.h"
#include "core/time/day_key.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "support/dashboard_fixture.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <optional>
#include <vector>

namespace qv {
namespace {

// Makes one point per calendar day from |first| through |asOf|, both included. If |first| falls on
// a later day than |asOf|, the loop never runs and the data has no points.
DailyPnlCalendarData dailyCalendarFixture(DateTime first, DateTime asOf, bool fxMissing = false) {
    DailyPnlCalendarData data;
    data.displayCurrency = "USD";
    data.selectedAccountCount = 1;
    data.availableAccountCount = 1;
    data.asOf = asOf;
    data.fxMissing = fxMissing;
    // Epoch days are compared, not times, so a later time of day in |first| cannot drop the last
    // day.
    for (auto d = first; d.epochDay() <= asOf.epochDay(); d = dailyPnlShiftDay(d, 1)) {
        DailyPnlCalendarPoint p;
        p.date = d;
        const auto n = d.day();
        // Days divisible by five have no amount; other odd days lose ten times the day, other even
        // days gain a hundred times it. The 3rd gives -30.50, the 4th 400.50 and the 5th nothing.
        p.amount = n % 5 == 0 ? std::nullopt : Decimal::parse(intText(n % 2 ? -n * 10 : n * 100) + ".50");
        // A fraction, not percentage points: -0.0125 is shown as -1.25%. Days without an amount
        // get one too.
        p.percent = Decimal::parse(n % 2 ? "-0.0125" : "0.004");
        data.points.push_back(p);
    }
    return data;
}

// The cell count is the leading blanks plus the days of the month, filled up to whole weeks.
// February 2026, Monday-first, needs 6 + 28 = 34 cells and so gets 35; March 2024 needs 4 + 31 =
// 35 exactly.
TEST(DailyPnlMonthCells, LeadingBlanksFollowTheFirstDayOfTheWeek) {
    struct Case {
        int year, month, firstWeekday;
        std::size_t cells;
        int lead;
    };
    const Case cases[] = {
        {2021, 2, 1, 28, 0},  // starts on a Monday, Monday-first
        {2026, 2, 0, 28, 0},  // starts on a Sunday, Sunday-first
        {2026, 2, 1, 35, 6},  // starts on a Sunday, Monday-first: six blanks
        {2024, 3, 1, 35, 4},  // 2024-03-01 is a Friday
    };
    for (const auto& c : cases) {
        const auto cells = dailyPnlMonthCells(c.year, c.month, c.firstWeekday);
        EXPECT_EQ(cells.size(), c.cells) << c.year << "-" << c.month;
        int lead = 0;
        while (!cells[lead]) ++lead;
        EXPECT_EQ(lead, c.lead) << c.year << "-" << c.month;
        // The first filled cell must hold the 1st itself, so the right number of blanks before a
        // wrong day still fails.
        EXPECT_EQ(*cells[lead], epochDayFromCivil(c.year, c.month, 1));
    }
}

TEST(DailyPnlPreviewData, HundredTwentyDaysEndingTodayOrNoSelection) {
    const auto today = DateTime::local(2024, 3, 5, 14, 0);
    const auto data = previewDailyPnlCalendarData({}, "EUR", true, today);
    ASSERT_EQ(data.points.size(), 120u);
    // The date key packs year, month and day into one number, so the 14:00 in |today| does not
    // show in it.
    EXPECT_EQ(dailyPnlDateKey(data.points.back().date), 20240305);
    EXPECT_EQ(data.points[0].amount, Decimal::parse("210.00"));
    EXPECT_EQ(data.points[1].amount, Decimal::parse("-73.00"));
    // The percent is a fraction here as well: -73.00 against -0.00073 is a ratio of 100,000.
    EXPECT_EQ(data.points[1].percent, Decimal::parse("-0.00073"));
    EXPECT_EQ(data.displayCurrency, "EUR");
    // With the selection flag off there are no points, yet two accounts still count as available,
    // which tells "nothing selected" from "no accounts".
    const auto none = previewDailyPnlCalendarData({}, "EUR", false, today);
    EXPECT_TRUE(none.points.empty());
    EXPECT_EQ(none.selectedAccountCount, 0);
    EXPECT_EQ(none.availableAccountCount, 2);
}

class DailyPnlCalendarViewTest : public ::testing::Test {
protected:
    // Builds the host and the view for one test and returns once pending events are handled. The
    // large size gets a square host, the other sizes one of half the height.
    DailyPnlCalendarView* open(DashboardWidgetSize size, DailyPnlCalendarData data, DailyPnlCalendarConfig config = {},
                               Brightness brightness = Brightness::light, bool tappable = true) {
        host = std::make_unique<test::ThemedHost>(brightness, "en",
                                                  size == DashboardWidgetSize::large ? QSize(420, 420) : QSize(420, 210));
        // Stays an empty function when |tappable| is false, which is how the view is told that
        // days have no action.
        std::function<void(const DateTime&)> tap;
        if (tappable) tap = [this](const DateTime& d) { taps.push_back(dailyPnlDateKey(d)); };
        view = new DailyPnlCalendarView(config, std::move(data), size, QColor(), tap);
        view->setToday(epochDayFromCivil(2024, 3, 5));
        host->setContent(view);
        host->show();
        test::drainEvents();
        return view;
    }
    // Finds a day by its key, such as 20240305, and gives null for a day that is not on screen;
    // the strip test relies on that null.
    QAbstractButton* day(int key) { return view->findChild<QAbstractButton*>(QStringLiteral("daily_pnl_day_%1").arg(key)); }
    QToolButton* nav(const char* name) { return view->findChild<QToolButton*>(name); }

    std::unique_ptr<test::ThemedHost> host;
    DailyPnlCalendarView* view = nullptr;
    std::vector<std::int64_t> taps;
};

// The data starts on January 10, so January counts as a month to visit although it is only partly
// covered. Today lies in March, the last month, which leaves no next month at the start.
TEST_F(DailyPnlCalendarViewTest, MonthButtonsWalkBackToTheFirstMonthAndStop) {
    open(DashboardWidgetSize::large, dailyCalendarFixture(DateTime::local(2024, 1, 10), DateTime::local(2024, 3, 5)));
    EXPECT_EQ(view->findChild<QLabel*>("daily_pnl_month_label")->text(), "Mar 2024");
    EXPECT_FALSE(nav("daily_pnl_next_month")->isEnabled());
    ASSERT_TRUE(nav("daily_pnl_prev_month")->isEnabled());
    EXPECT_EQ(nav("daily_pnl_prev_month")->accessibleName(), nav("daily_pnl_prev_month")->toolTip());
    host->save("daily_pnl_large");
    // Each step looks the button up again through nav() after the events are drained, so the test
    // would survive a view that replaces its buttons on a month change.
    QTest::mouseClick(nav("daily_pnl_prev_month"), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(view->month().month(), 2);
    QTest::mouseClick(nav("daily_pnl_prev_month"), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(view->month().month(), 1);
    EXPECT_FALSE(nav("daily_pnl_prev_month")->isEnabled());
    EXPECT_TRUE(nav("daily_pnl_next_month")->isEnabled());
    EXPECT_EQ(view->accessibleName(), "Daily P&L calendar · USD, Jan 2024");
}

TEST_F(DailyPnlCalendarViewTest, DataWithinOneMonthDisablesBothButtons) {
    open(DashboardWidgetSize::large, dailyCalendarFixture(DateTime::local(2024, 3, 1), DateTime::local(2024, 3, 5)));
    EXPECT_FALSE(nav("daily_pnl_prev_month")->isEnabled());
    EXPECT_FALSE(nav("daily_pnl_next_month")->isEnabled());
}

// Fourteen days ending on March 5 run from February 21: nine days in February 2024, a leap year,
// plus five in March. February 20 has data too, so its absence shows the strip's limit and not a
// gap in the points.
TEST_F(DailyPnlCalendarViewTest, TwoWeekStripCrossesLeapDayWithoutNavigation) {
    DailyPnlCalendarConfig config;
    config.showPercent = true;
    open(DashboardWidgetSize::medium, dailyCalendarFixture(DateTime::local(2024, 2, 1), DateTime::local(2024, 3, 5)),
         config);
    EXPECT_EQ(nav("daily_pnl_prev_month"), nullptr);
    ASSERT_NE(day(20240221), nullptr);
    ASSERT_NE(day(20240229), nullptr);
    ASSERT_NE(day(20240305), nullptr);
    EXPECT_EQ(day(20240220), nullptr);
    EXPECT_EQ(view->findChildren<QAbstractButton*>(QRegularExpression("^daily_pnl_day_")).size(), 14);
    host->save("daily_pnl_medium");
    // A loss with both lines: the amount carries the sign, the percent does not.
    EXPECT_EQ(day(20240303)->accessibleName(), "Mar 3, 2024, -$30.50, -1.25%");
    QTest::mouseClick(day(20240229), Qt::LeftButton);
    EXPECT_EQ(taps, std::vector<std::int64_t>{20240229});
}

TEST_F(DailyPnlCalendarViewTest, MissingRateShowsTheNoteAndTheFxTextInTheTooltip) {
    open(DashboardWidgetSize::large, dailyCalendarFixture(DateTime::local(2024, 3, 1), DateTime::local(2024, 3, 5), true),
         {}, Brightness::dark);
    ASSERT_NE(view->findChild<QLabel*>("daily_pnl_fx_note"), nullptr);
    // The 5th is divisible by five, so the fixture gives it no amount; together with the missing
    // rate that yields the FX text.
    EXPECT_EQ(day(20240305)->toolTip(), "Mar 5, 2024 · No FX rate for USD; some daily P&L is unavailable.");
    host->save("daily_pnl_large_fx_missing");
}

TEST_F(DailyPnlCalendarViewTest, WithoutTapActionDaysDoNothing) {
    open(DashboardWidgetSize::large, dailyCalendarFixture(DateTime::local(2024, 3, 1), DateTime::local(2024, 3, 5)), {},
         Brightness::light, false);
    // The 4th has an amount, so the lack of a reaction comes from the missing tap action and not
    // from missing data.
    QTest::mouseClick(day(20240304), Qt::LeftButton);
    EXPECT_TRUE(taps.empty());
    EXPECT_EQ(day(20240304)->focusPolicy(), Qt::NoFocus);
}

TEST(DailyPnlDashboardWidgetPreview, NoAccountScopeShowsTheNoSelectionMessage) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        // Declared outside the inner loop, so the container outlives each host attached to it.
        testing::DashboardFixture f;
        for (const bool noAccounts : {false, true}) {
            test::ThemedHost host(brightness, "en", QSize(420, 420));
            ProviderScope::attach(&host, &f.container());
            DashboardWidgetBuildContext context;
            context.instance.type = "daily_pnl";
            // An explicit account list that is empty, with "all" off, selects nothing. The first
            // pass leaves the data source at its default and must show the calendar.
            if (noAccounts) context.instance.dataSource = *parseDashboardJson(R"({"kind":"accounts","all":false,"accountIds":[]})");
            context.size = DashboardWidgetSize::large;
            context.isPreview = true;
            auto* widget = new DailyPnlDashboardWidget(context);
            host.setContent(widget);
            host.show();
            test::drainEvents();
            if (noAccounts) {
                ASSERT_NE(widget->findChild<QLabel*>("daily_pnl_empty"), nullptr);
                host.save("daily_pnl_preview_no_selection");
            } else {
                EXPECT_NE(widget->findChild<DailyPnlCalendarView*>(), nullptr);
                host.save("daily_pnl_preview_large");
            }
        }
    }
}

}  // namespace
}  // namespace qv
