/*
 * Tests the net worth page against the demo ledger, and the chart widget alone for a history that
 * is too short. The page draws on two providers, so the tests hold back or break one at a time: a
 * pending history must not block the figures, and a failed kernel run must give way to data again.
 * Opening a page waits for worker results while events are processed, since the page is only
 * updated through the event loop.
 */
#include "features/reports/presentation/net_worth_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "core/widgets/charts/line_chart.h"
#include "kernel/analytics.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/presentation/net_worth_chart.h"
#include "support/demo_ledger_kernel.h"
#include "support/demo_ledger_page_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

namespace qv {
namespace {

class NetWorthPageTest : public test::DemoLedgerPageTest {
protected:
    // Extra overrides are added to the container of the demo ledger. The wait ends once the chart
    // has a series, which needs both the kernel result and the history; its outcome is not
    // asserted here, so callers check chart() before using it.
    std::unique_ptr<test::ThemedHost> open(Brightness brightness, std::vector<ProviderOverride> more = {}) {
        container = testing::demoLedgerContainer(*ledger, clock, std::move(more));
        auto host = hostOver(*container, brightness);
        page = PageTest::open(*host, new NetWorthPage);
        waitUntil([this] {
            // Events are handled inside the condition, as finished work would otherwise never
            // reach the page during the wait.
            test::drainEvents();
            return page->chart() && !page->chart()->chart()->series().empty();
        });
        test::drainEvents();
        return host;
    }

    std::unique_ptr<ProviderContainer> container;
    NetWorthPage* page = nullptr;
};

TEST_F(NetWorthPageTest, ShowsTheFiguresTheHistoryAndTheAccounts) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        auto host = open(brightness);
        ASSERT_NE(page->chart(), nullptr);
        const auto& series = page->chart()->chart()->series();
        ASSERT_EQ(series.size(), 1u);
        // A year and a few days of history, thinned to every third day.
        EXPECT_GT(series[0].values.size(), 100u);
        // Some 370 days at every third day make about 124 values, well between the two bounds.
        EXPECT_LE(series[0].values.size(), 181u);
        EXPECT_TRUE(series[0].area);
        EXPECT_EQ(series[0].smoothness, 0.15);
        // Visibility is what shows that a history arrived, because the card exists, hidden, from
        // the first data view on.
        EXPECT_TRUE(page->findChild<QWidget*>("netWorthChartCard")->isVisible());
        EXPECT_EQ(page->findChildren<QWidget*>("netWorthLine").size(), 3 + 1);  // three accounts and the chart line
        // The demo ledger has no liabilities, so that section is left out.
        EXPECT_EQ(page->findChild<QWidget*>("netWorthLiabilities"), nullptr);
        // Opens the tooltip on the middle value so that the screenshot includes it.
        page->chart()->chart()->showTooltipAt(series[0].values.size() / 2);
        EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("net_worth_page_data_") +
                                                      (brightness == Brightness::light ? "light" : "dark"))
                         .isEmpty());
    }
}

TEST_F(NetWorthPageTest, AHistoryStillLoadingLeavesTheChartOut) {
    container = testing::demoLedgerContainer(*ledger, clock);
    // Shared with the override, so the unfinished future stays valid however long the provider
    // keeps using it.
    auto pending = std::make_shared<QFutureInterface<NetWorthHistory>>();
    pending->reportStarted();
    container = testing::demoLedgerContainer(
        *ledger, clock, {netWorthHistoryProvider.overrideWith([pending](Ref&) { return pending->future(); })});
    auto host = hostOver(*container, Brightness::light);
    page = PageTest::open(*host, new NetWorthPage);
    test::drainEvents();
    // Figures and accounts depend on the kernel result alone and must be there while the history
    // is pending.
    EXPECT_NE(page->findChild<QWidget*>("netWorthMetricsCard"), nullptr);
    EXPECT_NE(page->findChild<QWidget*>("netWorthAssets"), nullptr);
    // The card is found but not visible: it is hidden, not removed.
    EXPECT_FALSE(page->findChild<QWidget*>("netWorthChartCard")->isVisible());
    pending->reportFinished();
}

// The kernel run fails after it succeeded, then succeeds again: the page swaps its views without touching
// the ones it dropped.
const StateProvider<bool> kernelFailsProvider{"kernelFailsProvider", [](Ref&) { return false; }};

// Guards the page's pointers to its parts. The error view deletes the first list with everything
// in it, and the second success must build new parts instead of writing to the old ones.
TEST_F(NetWorthPageTest, AFailedRunBetweenTwoGoodOnesShowsTheErrorThenTheData) {
    const auto result = ledger->result;
    auto host = open(Brightness::light,
                     {kernelResultProvider.overrideWith([result](Ref& ref) -> QFuture<std::shared_ptr<const KernelResult>> {
                         // Watching the flag makes the provider run again whenever the test flips
                         // it.
                         if (ref.watch(kernelFailsProvider))
                             return failedFuture<std::shared_ptr<const KernelResult>>(
                                 std::make_exception_ptr(std::runtime_error("kernel run failed")));
                         return readyFuture(result);
                     })});
    ASSERT_NE(page->chart(), nullptr);
    container->read(kernelFailsProvider.notifier())->set(true);
    // The missing metrics card shows that the data view is really gone before the run is allowed
    // to succeed again.
    ASSERT_TRUE(waitUntil([this] {
        test::drainEvents();
        return page->findChild<QWidget*>("netWorthMetricsCard") == nullptr;
    }));
    container->read(kernelFailsProvider.notifier())->set(false);
    // Waits for the figures and the chart, since the history must also be drawn again on the newly
    // made chart.
    ASSERT_TRUE(waitUntil([this] {
        test::drainEvents();
        return page->chart() && !page->chart()->chart()->series().empty() &&
               page->findChild<QWidget*>("netWorthMetricsCard") != nullptr;
    }));
}

// One day gives a series with a single value, too little for a line, so the test looks at the
// pixels to see what is painted instead.
TEST(NetWorthChartWidget, FewerThanTwoDaysShowADash) {
    NetWorthChart chart;
    NetWorthHistory one;
    one.currency = "USD";
    one.points.push_back({LocalDate::fromYmd(2024, 1, 1), Decimal("10"), Decimal("0"), Decimal("0"), Decimal("0")});
    chart.setHistory(one);
    EXPECT_EQ(chart.chart()->series()[0].values.size(), 1u);
    chart.resize(400, 220);
    QImage image(400, 220, QImage::Format_ARGB32);
    // Painted into an image, so the widget needs no window.
    chart.render(&image);
    // Something (the dash) is drawn in the middle, nothing near the edges.
    const QColor background = image.pixelColor(10, 10);
    bool middle = false;
    // Scans a block of 40 by 20 pixels around (200, 110), the centre of the 400 by 220 widget. One
    // pixel that differs from the background is enough, so the exact shape of the dash does not
    // matter.
    for (int x = 180; x < 220; ++x)
        for (int y = 100; y < 120; ++y) middle = middle || image.pixelColor(x, y) != background;
    EXPECT_TRUE(middle);
    // One point near the lower right corner and one above the centre must stay background, so no
    // curve or frame is drawn there.
    EXPECT_EQ(image.pixelColor(390, 210), background);
    EXPECT_EQ(image.pixelColor(200, 30), background);
}

}  // namespace
}  // namespace qv
