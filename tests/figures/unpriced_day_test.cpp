// A day whose value leaves out a holding without a quote has no P&L: the calendar widget, the day
// detail and the daily P&L report agree on it, and the period sums leave it out.

#include "core/widgets/app_dialog.h"
#include "core/widgets/charts/month_calendar_chart.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/daily_pnl_detail.h"
#include "features/dashboard/pnl/daily_pnl_models.h"
#include "features/dashboard/pnl/pnl_statistics_models.h"
#include "features/dashboard/pnl/pnl_statistics_series.h"
#include "features/dashboard/presentation/pnl/daily_pnl_dashboard_widget.h"
#include "features/dashboard/presentation/pnl/daily_pnl_day_detail_dialog.h"
#include "features/reports/presentation/pnl_calendar_page.h"
#include "kernel/analytics.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "portfolio/data/kernel_result_provider.h"
#include "support/label_fit.h"
#include "support/scoped_time_zone.h"
#include "support/themed_host.h"
#include "support/unpriced_day_ledger.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <map>
#include <optional>
#include <string>

namespace qv {
namespace {

using testing::unpricedLedgerDay;

// Keeps an absent amount absent instead of turning it into "0" or an empty text, so comparing with
// `expected` tells a day without a figure from a day that earned nothing.
std::optional<std::string> unpricedDayText(const std::optional<Decimal>& value) {
    if (!value) return std::nullopt;
    return value->toString();
}

// Every test reads the same computed ledger result and holds it against one table per form of the
// figure: plain decimal text for the data builders, formatted text for the screens. The two tables
// must list the same days with the same gaps, so a change of the ledger means changing both.
class UnpricedDayTest : public ::testing::Test {
protected:
    // Declared before `result`, because members are initialized in order: the ledger is then
    // computed with UTC already in force, and the zone is restored only after the result is gone.
    testing::ScopedTimeZone zone{"UTC"};
    std::shared_ptr<const KernelResult> result = testing::unpricedDayResult();
    // Day of March → the day's P&L as every view should give it; absent: no figure.
    const std::map<int, std::optional<std::string>> expected{
        {2, "10"}, {3, "10"}, {4, std::nullopt}, {5, std::nullopt}, {6, std::nullopt},
        {7, "10"}, {8, "10"}, {9, "10"},
    };
    const std::map<int, QString> expectedText{
        {2, "+$10.00"}, {3, "+$10.00"}, {4, "—"}, {5, "—"}, {6, "—"}, {7, "+$10.00"}, {8, "+$10.00"}, {9, "+$10.00"},
    };
};

// Checks the ledger itself first, since the other tests rest on it. The 4th and 5th are valued
// incompletely; the 6th is complete again, yet `expected` gives it no P&L, as the day before it
// has an incomplete value.
TEST_F(UnpricedDayTest, TheFixtureLeavesTheNewAssetOutOfThreeDays) {
    const ValuationSeries* series = result->accountSeries().find("a");
    ASSERT_NE(series, nullptr);
    for (const DailyValuation& v : series->points) {
        const int d = v.date.civil().day;
        // Only the day of the month is looked at, so the ledger has to stay within one month. Day
        // 5 must be partial, day 6 complete.
        EXPECT_EQ(v.valueStatus, d >= 4 && d <= 5 ? ValueStatus::partialUnpriced : ValueStatus::complete) << d;
    }
}

// Compares each of the three builders with the table rather than with one another, so an error
// they share still fails.
TEST_F(UnpricedDayTest, CalendarDetailAndReportAgreeDayByDay) {
    // The calendar and the day detail get this same request, so a difference between them cannot
    // come from a different scope.
    const DailyPnlCalendarRequest request{std::nullopt, std::nullopt};
    const DailyPnlCalendarData calendar = buildDailyPnlCalendarData(request, *result);
    EXPECT_TRUE(calendar.unpricedDays);
    // The gap must be put down to the missing quote and not to a missing exchange rate, which has
    // a flag of its own.
    EXPECT_FALSE(calendar.fxMissing);
    const auto byDate = calendar.pointsByDate();
    std::map<int, DailyPnlPoint> report;
    for (const DailyPnlPoint& p : buildDailyPnl(*result, std::nullopt, std::nullopt)) report[p.date.civil().day] = p;
    for (const auto& [d, want] : expected) {
        SCOPED_TRACE(d);
        // The keys are dates written as one number: 20260300 + 4 is 20260304, the 4th of March.
        const auto point = byDate.find(20260300 + d);
        // An unpriced day still has its point, only without an amount; a day dropped from the map
        // fails here.
        ASSERT_NE(point, byDate.end());
        EXPECT_EQ(unpricedDayText(point->second.amount), want);
        EXPECT_EQ(point->second.unpriced, !want);
        if (!want) {
            // A percentage without its amount would still give away a figure, so it has to be
            // absent too.
            EXPECT_FALSE(point->second.percent);
        }

        const auto detail = buildDailyPnlDayDetail(DateTime::local(2026, 3, d), request, *result);
        ASSERT_TRUE(detail);
        EXPECT_EQ(unpricedDayText(detail->pnl), want);
        EXPECT_EQ(detail->unpriced, !want);
        EXPECT_EQ(detail->percent.has_value(), want.has_value());
        // No residual row made up from a figure that is not known.
        if (!want) {
            for (const auto& row : detail->contributions) EXPECT_FALSE(row.isOther);
        }

        // Asserted before the lookup below, because `operator[]` would insert a default point for
        // a day the report lacks.
        ASSERT_EQ(report.count(d), 1u);
        EXPECT_EQ(unpricedDayText(report[d].amount), want);
    }
}

// Builds the same ledger by day and by month: the gaps must stay visible in the daily series and
// must not leak into the monthly sum.
TEST_F(UnpricedDayTest, PeriodSumsLeaveTheUnpricedDaysOut) {
    PnlStatisticsRequest daily;
    daily.period = PnlStatisticsPeriod::daily;
    daily.range = PnlStatisticsRange::month1;
    const PnlStatisticsData days = buildPnlStatisticsData(daily, *result);
    EXPECT_TRUE(days.unpricedDays);
    std::map<int, std::optional<std::string>> shown;
    for (const auto& p : days.period) shown[p.date.date().day] = unpricedDayText(p.amount);
    // `shown[d]` reads as absent when the series has no entry for the day. That satisfies days 4
    // to 6, while a priced day such as 7 fails without its "10".
    for (const auto& [d, want] : expected) EXPECT_EQ(shown[d], want) << d;
    // The cumulative figure of a day that is not completely priced is left out too.
    for (const auto& p : days.cumulative) {
        const int d = p.date.date().day;
        // The gap here is one day shorter than in the daily figures: day 6 has a cumulative amount
        // although it has no P&L of its own, because its valuation is complete.
        EXPECT_EQ(p.amount.has_value(), d < 4 || d > 5) << d;
    }

    PnlStatisticsRequest monthly = daily;
    monthly.period = PnlStatisticsPeriod::monthly;
    monthly.range = PnlStatisticsRange::year1;
    const PnlStatisticsData months = buildPnlStatisticsData(monthly, *result);
    EXPECT_TRUE(months.unpricedDays);
    // The whole ledger lies in March, so a year by months gives one entry; asserted because it is
    // indexed next. Days 2, 3, 7, 8 and 9 add up to 50.
    ASSERT_EQ(months.period.size(), 1u);
    // The five priced days of 10 each, not the buy's -2,590 nor the sale's proceeds.
    EXPECT_EQ(unpricedDayText(months.period[0].amount), std::optional<std::string>("50"));

    // A ledger without unpriced days says nothing.
    testing::KernelLedger plain = testing::unpricedDayLedger();
    // Keeps the first two activities only and computes again, which leaves no unpriced day. Both
    // flags must then be false, so they cannot simply be set all the time.
    plain.request.input.activities.resize(2);
    const KernelResult priced = plain.run();
    EXPECT_FALSE(buildPnlStatisticsData(daily, priced).unpricedDays);
    EXPECT_FALSE(buildDailyPnlCalendarData({std::nullopt, std::nullopt}, priced).unpricedDays);
}

// The three views on screen: the widget's cells, the dialog's tiles and the report's calendar show the
// same text for each day, "—" with the note for the unpriced ones.
TEST_F(UnpricedDayTest, TheThreeViewsShowTheSameFigures) {
    // The widget and the report page take their result from this container, so the override puts
    // the fixture's ledger on screen. It is declared outside the loop and outlives each host
    // attached to it.
    ProviderContainer container({kernelResultProvider.overrideWithValue(result)});
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        // The widget: a medium calendar's two weeks end on the as-of day.
        {
            test::ThemedHost host(brightness, "en", QSize(520, 300));
            ProviderScope::attach(&host, &container);
            DashboardWidgetBuildContext context;
            context.instance.id = "w1";
            context.instance.type = "daily_pnl";
            context.size = DashboardWidgetSize::medium;
            auto* widget = new DailyPnlDashboardWidget(context);
            auto* area = new QWidget;
            widget->setParent(area);
            // The plain parent has no layout, so the widget keeps exactly this size.
            widget->setGeometry(0, 0, 480, 260);
            host.setContent(area);
            host.show();
            // Finds the button by name on each call instead of keeping a pointer, so a rebuild of
            // the cells between two checks does no harm.
            auto cell = [&](int d) {
                return widget->findChild<QAbstractButton*>(QStringLiteral("daily_pnl_day_%1").arg(20260300 + d));
            };
            ASSERT_TRUE(QTest::qWaitFor([&] { return cell(9) != nullptr; }, 5000));
            test::drainEvents();
            for (const auto& [d, text] : expectedText) {
                ASSERT_NE(cell(d), nullptr) << d;
                const QString tip = cell(d)->toolTip();
                // The cell is checked through its tooltip, which ends with the amount or, on an
                // unpriced day, with the whole sentence instead of the dash. Matching the end
                // leaves room for text before it.
                const QString shown = text == "—" ? QStringLiteral("Days with an unpriced holding show no P&L.") : text;
                EXPECT_TRUE(tip.endsWith(shown)) << d << tip.toStdString();
            }
            auto* note = widget->findChild<QLabel*>("daily_pnl_partial_note");
            ASSERT_NE(note, nullptr);
            EXPECT_TRUE(note->isVisible());
            host.save("unpriced_day_widget");
        }
        // The day detail, a day at a time.
        {
            // No container is attached here: the loader passed to the dialog carries the result
            // itself.
            test::ThemedHost host(brightness, "en", QSize(520, 640));
            host.setContent(new QWidget);
            host.show();
            test::drainEvents();
            for (const auto& [d, text] : expectedText) {
                // Noon instead of midnight, so the detail has to go by the calendar day and not by
                // the exact time.
                auto closed = showDailyPnlDayDetailDialog(QColor("#3a7bd5"), host.content(), DateTime::local(2026, 3, d, 12),
                                                          dailyPnlDayDetailLoader({std::nullopt, std::nullopt}, result));
                DailyPnlDayDetailDialog* dialog = nullptr;
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        dialog = host.findChild<DailyPnlDayDetailDialog*>("daily_pnl_detail_dialog");
                        // The dialog exists before its data does, so finding it is not enough; the
                        // labels are read once it reports loaded.
                        return dialog && dialog->showing() == DailyPnlDayDetailDialog::Showing::loaded;
                    },
                    5000));
                test::drainEvents();
                EXPECT_EQ(dialog->findChild<QLabel*>("daily_pnl_detail_pnl_value")->text(), text) << d;
                // Checked both ways: the note is there on an unpriced day and missing on a priced
                // one.
                EXPECT_EQ(dialog->findChild<QLabel*>("daily_pnl_detail_partial_note") != nullptr, text == "—") << d;
                if (text == "—") {
                    EXPECT_EQ(dialog->findChild<QLabel*>("daily_pnl_detail_change_value")->text(), "—") << d;
                    if (d == 4) {
                        EXPECT_TRUE(test::clippedTexts(dialog).isEmpty()) << test::clippedTexts(dialog).join("\n").toStdString();
                        host.save("unpriced_day_detail");
                    }
                }
                AppDialog::of(dialog)->done();
                test::drainEvents();
                // The next round searches by the same object name, so the old dialog must be gone
                // first, or the wait above could accept it as already loaded.
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return host.findChild<DailyPnlDayDetailDialog*>("daily_pnl_detail_dialog") == nullptr; }, 5000));
            }
        }
        // The report.
        {
            test::drainEvents();
            test::ThemedHost host(brightness, "en", QSize(1280, 820));
            ProviderScope::attach(&host, &container);
            auto* page = new DailyPnlPage;
            host.setContent(page);
            host.show();
            page->ensureBuilt();
            // Sets the month explicitly, so the days compared below do not depend on which month
            // the page opens with.
            page->showMonth(CalendarMonth{2026, 3});
            test::drainEvents();
            auto* calendar = page->findChild<MonthCalendarChart*>("dailyPnlCalendar");
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return (calendar = page->findChild<MonthCalendarChart*>("dailyPnlCalendar")) != nullptr; }, 5000));
            test::drainEvents();
            // Looked up once more, because the events just drained may have replaced the chart
            // found by the wait.
            calendar = page->findChild<MonthCalendarChart*>("dailyPnlCalendar");
            for (const auto& [d, text] : expectedText) {
                const auto day = calendar->days().find(d);
                ASSERT_NE(day, calendar->days().end()) << d;
                EXPECT_EQ(day->second.text, text) << d;
                // Tone 0 goes with the dash and 1 with a gain, so an unpriced day is not coloured
                // like a result.
                EXPECT_EQ(day->second.tone, text == "—" ? 0 : 1) << d;
            }
            auto* note = page->findChild<QLabel*>("dailyPnlPartialNote");
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(note->text(), "ⓘ Days with an unpriced holding show no P&L.");
            EXPECT_TRUE(test::clippedTexts(page).isEmpty()) << test::clippedTexts(page).join("\n").toStdString();
            host.save("unpriced_day_report");
        }
    }
}

}  // namespace
}  // namespace qv
