/*
 * Runs the daily profit and loss page over the demo ledger and checks it through its widgets:
 * stepping by mouse clicks, the month title, the calendar and the empty text. open() must come
 * first in a test, because click() and title() work on the page it stores. The calendar's cells
 * are compared with what buildDailyPnl gives for the same kernel result.
 */
#include "features/reports/presentation/pnl_calendar_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "core/widgets/charts/month_calendar_chart.h"
#include "core/widgets/portfolio_colors.h"
#include "kernel/analytics.h"
#include "kernel/portfolio_kernel.h"
#include "support/database_fixture.h"
#include "support/demo_ledger.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/themed_host.h"

namespace qv {
namespace {

class DailyPnlPageTest : public test::PageTest {
protected:
    // The container is shared by every page a test opens. The settled result is kept so that a
    // test can work out the expected days itself.
    DailyPnlPageTest() {
        container = std::make_unique<ProviderContainer>(ledger.overrides());
        result = ledger.settle(*container);
    }
    std::unique_ptr<test::ThemedHost> open(Brightness brightness, const QString& lang = "en") {
        // Without this, the second round of a loop could start at the month the first one ended
        // on, February 2025, instead of the clock's January.
        test::drainEvents();  // a page closed before lets go of its month
        auto host = hostOver(*container, brightness, lang);
        page = PageTest::open(*host, new DailyPnlPage);
        test::drainEvents();
        return host;
    }
    // The events are drained because the rebuild that follows a click need not have happened when
    // the click returns.
    void click(const char* button) {
        QTest::mouseClick(page->findChild<QToolButton*>(button), Qt::LeftButton);
        test::drainEvents();
    }
    QString title() const { return page->findChild<QLabel*>("dailyPnlMonth")->text(); }

    // Members are built in this order and destroyed in reverse: the zone is set before the ledger
    // exists, and the container goes before the ledger whose overrides it uses.
    testing::ScopedTimeZone zone{"UTC"};
    // The ledger's clock stands on 10 January 2025.
    testing::DemoLedger ledger;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<const KernelResult> result;
    DailyPnlPage* page = nullptr;
};

TEST_F(DailyPnlPageTest, OpensOnTheCurrentMonthAndStepsAcrossYears) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        // The host dies at the end of each round and takes the page with it.
        auto host = open(brightness);
        EXPECT_EQ(page->month(), (CalendarMonth{2025, 1}));
        EXPECT_EQ(title(), "January 2025");
        click("dailyPnlPrevious");
        EXPECT_EQ(page->month(), (CalendarMonth{2024, 12}));
        EXPECT_EQ(title(), "December 2024");
        auto* calendar = page->findChild<MonthCalendarChart*>("dailyPnlCalendar");
        ASSERT_NE(calendar, nullptr);
        // 1 December 2024 is a Sunday: no leading cell.
        EXPECT_EQ(calendar->layout().leading, 0);
        // 31 days with no leading cell fill four rows of seven and three cells of a fifth.
        EXPECT_EQ(calendar->layout().rows, 5);
        EXPECT_FALSE(test::saveScreen(host.get(), QString("daily_pnl_page_data_") +
                                                      (brightness == Brightness::light ? "light" : "dark"))
                         .isEmpty());
        // Two steps from December 2024: over January to February 2025, across the year's end.
        click("dailyPnlNext");
        click("dailyPnlNext");
        EXPECT_EQ(page->month(), (CalendarMonth{2025, 2}));
        // A month after today has no points.
        EXPECT_NE(page->findChild<QLabel*>("dailyPnlEmpty"), nullptr);
        // December's calendar must be gone, not merely joined by the empty text.
        EXPECT_EQ(page->findChild<MonthCalendarChart*>("dailyPnlCalendar"), nullptr);
    }
}

TEST_F(DailyPnlPageTest, ChineseTitleAndTheKernelsDays) {
    auto host = open(Brightness::light, "zh");
    click("dailyPnlPrevious");
    EXPECT_EQ(title(), QString::fromUtf8("2024年12月"));
    // Every day the kernel gives a figure for has a cell that shows it; a sale day is among them.
    const auto points = buildDailyPnl(*result, LocalDate::fromYmd(2024, 12, 1), LocalDate::fromYmd(2024, 12, 31));
    ASSERT_FALSE(points.empty());
    auto* calendar = page->findChild<MonthCalendarChart*>("dailyPnlCalendar");
    ASSERT_NE(calendar, nullptr);
    // Holds while the kernel gives one point a day; the page would fold several points of one day
    // into a single cell.
    EXPECT_EQ(calendar->days().size(), points.size());
    int gains = 0;
    int losses = 0;
    for (const DailyPnlPoint& p : points) {
        const auto day = calendar->days().find(p.date.day());
        ASSERT_NE(day, calendar->days().end()) << p.date.dayKey();
        ASSERT_TRUE(p.amount) << p.date.dayKey();  // the demo ledger prices every day
        const int sign = shownSign(*p.amount, 2);
        EXPECT_EQ(day->second.tone, sign) << p.date.dayKey();
        // Checked both ways: a gain must start with a plus sign, and a loss or zero must not.
        EXPECT_EQ(day->second.text.startsWith('+'), sign > 0) << p.date.dayKey();
        gains += sign > 0;
        losses += sign < 0;
    }
    EXPECT_GT(gains, 0);  // the month has both kinds of day
    EXPECT_GT(losses, 0);
    EXPECT_FALSE(test::saveScreen(host.get(), "daily_pnl_page_data_light_zh").isEmpty());
}

}  // namespace
}  // namespace qv
