/*
 * Exercises the overview page against a priced demo ledger that is seeded once for the whole
 * suite, with a fixed clock and the time zone pinned to UTC. Each test calls open(), which builds
 * a new provider container, hosts the page in it and spins the event loop until the wanted widgets
 * appear. The tests then find widgets by object name, click them, and compare the result with the
 * container's providers or with the recorded navigation. The host returned by open() owns the
 * page, so it has to stay alive while the page is used.
 */
#include "features/dashboard/presentation/legacy_overview_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/state_message.h"
#include "features/dashboard/presentation/legacy_overview_format.h"
#include "features/quotes/data/quote_sync_controller.h"
#include "kernel/aggregate.h"
#include "kernel/analytics.h"
#include "platform/state/provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/presentation/net_worth_chart.h"
#include "portfolio/presentation/widgets/holding_tile.h"
#include "support/demo_ledger_kernel.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

namespace qv {
namespace {

using db::testing::waitUntil;

// Holds the costly ledger in static members shared by the tests, while the container, the page and
// the navigation log belong to one test. The tests read the ledger and change selections in their
// own container, so their order does not matter.
class LegacyOverviewPageTest : public ::testing::Test {
protected:
    // The order counts: the zone is set before DateTime::local works out the clock's instant, and
    // the ledger needs both the directory for its database file and the clock.
    static void SetUpTestSuite() {
        zone = new testing::ScopedTimeZone("UTC");
        dir = new testing::TempDir;
        clock = std::make_shared<testing::FakeClock>(DateTime::local(2025, 1, 10, 10));
        ledger = new testing::PricedDemoLedger(testing::seedDemoLedger(dir->file("overview.sqlite"), *clock));
    }
    // The ledger goes before the directory that holds its database file, and the time zone is
    // restored last.
    static void TearDownTestSuite() {
        delete ledger;
        delete dir;
        delete zone;
    }

    // Overrides in `more` replace providers for this one page. Pass false for `waitForChart` when
    // they keep the chart from appearing; the wait then ends at the list or at the empty state.
    // Running out of time does not fail the test here.
    std::unique_ptr<test::ThemedHost> open(Brightness brightness, std::vector<ProviderOverride> more = {},
                                           bool waitForChart = true) {
        // This drops the container of an earlier call, so the host from that call must already be
        // gone; the loops below ensure it by keeping the host local to one pass.
        container = testing::demoLedgerContainer(*ledger, clock, std::move(more));
        auto host = std::make_unique<test::ThemedHost>(brightness, QStringLiteral("en"), QSize(1100, 2000));
        // Attached before the page is created and built, because building reads providers through
        // this scope.
        ProviderScope::attach(host.get(), container.get());
        DashboardPage::Navigation nav;
        // The callbacks record instead of navigating, each with its own prefix, so a test can tell
        // a push from a go to the same location.
        nav.push = [this](const std::string& to) { visited.push_back("push " + to); };
        nav.go = [this](const std::string& to) { visited.push_back("go " + to); };
        nav.openAsset = [this](const std::string& id) { visited.push_back("asset " + id); };
        page = new DashboardPage(std::move(nav));
        host->setContent(page);
        host->show();
        page->ensureBuilt();
        // Events are drained inside the condition because results reach the page through the event
        // loop; checking without draining could wait for nothing.
        waitUntil([&] {
            test::drainEvents();
            if (!waitForChart)
                return page->findChild<QWidget*>("overviewList") != nullptr ||
                       page->findChild<QWidget*>("overviewNoAccounts") != nullptr;
            return page->findChild<NetWorthChart*>("overviewNetWorthChart") != nullptr &&
                   !page->findChildren<QWidget*>("overviewMetric").isEmpty();
        });
        test::drainEvents();
        return host;
    }

    static inline testing::ScopedTimeZone* zone = nullptr;
    static inline testing::TempDir* dir = nullptr;
    static inline std::shared_ptr<testing::FakeClock> clock;
    static inline testing::PricedDemoLedger* ledger = nullptr;
    // As a fixture member it outlives the host, which is a local of the test body, so the page is
    // destroyed while its providers still exist.
    std::unique_ptr<ProviderContainer> container;
    // Owned by the host and replaced by each open(); it dangles once that host is destroyed.
    DashboardPage* page = nullptr;
    std::vector<std::string> visited;
};

// Runs once per brightness, since the screens are saved for both themes.
TEST_F(LegacyOverviewPageTest, ShowsTheCardsOfTheLedgerAndThePeriodReturnOfItsHistory) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        auto host = open(brightness);
        ASSERT_NE(page->findChild<NetWorthChart*>("overviewNetWorthChart"), nullptr);
        EXPECT_EQ(page->findChildren<QWidget*>("overviewMetric").size(), 3);
        EXPECT_NE(page->findChild<QWidget*>("overviewAccounts"), nullptr);
        // The allocation is found on a worker.
        EXPECT_TRUE(waitUntil([&] { return page->findChild<QWidget*>("overviewAllocation") != nullptr; }));
        // The banner is expected to exist even with nothing to show, so its visibility is tested
        // rather than its absence.
        EXPECT_FALSE(page->findChild<QWidget*>("overviewSyncBanner")->isVisible());
        // The first five holdings of the summary, in its order.
        const auto* summary = container->read(portfolioSummaryProvider).valueOrNull();
        ASSERT_NE(summary, nullptr);
        const auto tiles = page->findChildren<HoldingTile*>();
        // With 12 holdings this expects 5 tiles, with 3 holdings it expects 3. The sizes must
        // agree before the loop below indexes both lists.
        ASSERT_EQ(tiles.size(), std::min<qsizetype>(5, qsizetype(summary->holdings.size())));
        for (qsizetype i = 0; i < tiles.size(); ++i)
            EXPECT_EQ(tiles[i]->holding().assetId, summary->holdings[std::size_t(i)].assetId);
        EXPECT_EQ(page->findChildren<QWidget*>("overviewAccountRow").size(), qsizetype(summary->accounts.size()));
        const auto* history = container->read(netWorthHistoryProvider).valueOrNull();
        ASSERT_NE(history, nullptr);
        // The expected text comes from the same helpers the card uses, so this proves that the
        // right history reaches the label, not that the arithmetic is right.
        EXPECT_EQ(page->findChild<QLabel*>("overviewPeriodReturn")->text(),
                  legacyOverviewSignedPercent(legacyOverviewPeriodReturn(*history)));
        EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("legacy_overview_page_data_") +
                                                      (brightness == Brightness::light ? "light" : "dark"))
                         .isEmpty());
    }
}

// Checks both directions: the chips show what the provider holds, and a click or a choice writes
// back to it.
TEST_F(LegacyOverviewPageTest, ChipsAndAccountChoiceWriteTheSharedSelections) {
    auto host = open(Brightness::light);
    const ValuationRange initial = container->read(valuationRangeProvider);
    // Chip names end in the numeric value of the range, so the chip of the current range can be
    // found without knowing the default.
    EXPECT_TRUE(page->findChild<Chip*>(QStringLiteral("overviewRange%1").arg(int(initial)))->isChecked());
    page->findChild<Chip*>("overviewRange0")->click();
    test::drainEvents();
    EXPECT_EQ(container->read(valuationRangeProvider), ValuationRange::oneMonth);
    EXPECT_TRUE(page->findChild<Chip*>("overviewRange0")->isChecked());

    auto* accounts = page->findChild<QComboBox*>("overviewAccountChoice");
    ASSERT_NE(accounts, nullptr);
    ASSERT_TRUE(accounts->isVisible());  // the ledger has more than one account
    ASSERT_GT(accounts->count(), 2);
    // Entry 0 stands for all accounts and carries an empty id, so entry 2 below is the second
    // account.
    EXPECT_EQ(accounts->itemData(0).toString(), QString());
    const std::string second = accounts->itemData(2).toString().toStdString();
    // Emitted directly because the card listens to activated, which Qt does not send when the
    // index is changed from code.
    accounts->activated(2);
    test::drainEvents();
    EXPECT_EQ(container->read(selectedPortfolioAccountProvider), std::optional<std::string>(second));
    // Looked up again, so the test does not lean on a pointer taken before the selection changed.
    accounts = page->findChild<QComboBox*>("overviewAccountChoice");
    accounts->activated(0);
    test::drainEvents();
    EXPECT_EQ(container->read(selectedPortfolioAccountProvider), std::nullopt);
}

// The log keeps order and duplicates, so the single comparison at the end also proves that each
// click navigated exactly once.
TEST_F(LegacyOverviewPageTest, ButtonsLeadWhereTheyShould) {
    auto host = open(Brightness::light);
    qobject_cast<QPushButton*>(page->appPage()->floatingActionButton())->click();
    page->findChild<QToolButton*>("overviewManageAccounts")->click();
    page->findChild<QPushButton*>("overviewAddActivityButton")->click();
    page->findChild<QPushButton*>("overviewManageAccountsButton")->click();
    page->findChild<QPushButton*>("overviewAllHoldings")->click();
    EXPECT_EQ(visited, (std::vector<std::string>{"push /transactions/new", "go /settings/accounts",
                                                 "push /transactions/new", "go /settings/accounts", "go /portfolio"}));
}

TEST_F(LegacyOverviewPageTest, NoAccountsShowsTheEmptyStateAndFailuresShowTheGenericText) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        PortfolioSummary empty;
        empty.baseCurrency = "USD";
        auto host = open(brightness, {portfolioSummaryProvider.overrideWithValue(empty)}, false);
        waitUntil([&] {
            test::drainEvents();
            return page->findChild<EmptyState*>("overviewNoAccounts") != nullptr;
        });
        ASSERT_NE(page->findChild<EmptyState*>("overviewNoAccounts"), nullptr);
        // The log lives as long as the test, so without this the second pass would still hold the
        // entry of the first.
        visited.clear();
        page->findChild<QPushButton*>("overviewAddAccount")->click();
        EXPECT_EQ(visited, std::vector<std::string>{"go /settings/accounts"});
        EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("legacy_overview_page_empty_") +
                                                      (brightness == Brightness::light ? "light" : "dark"))
                         .isEmpty());
    }
    auto host = open(Brightness::light,
                     {netWorthHistoryProvider.overrideWith([](Ref&) {
                         // The future itself fails, and the exception text "no history" must not
                         // reach the label checked below.
                         return failedFuture<NetWorthHistory>(std::make_exception_ptr(std::runtime_error("no history")));
                     })},
                     false);
    ASSERT_TRUE(waitUntil([&] {
        test::drainEvents();
        return page->findChild<QLabel*>("overviewNetWorthError") != nullptr;
    }));
    EXPECT_EQ(page->findChild<QLabel*>("overviewNetWorthError")->text(), "An unexpected error occurred.");
    EXPECT_EQ(page->findChild<NetWorthChart*>("overviewNetWorthChart"), nullptr);
}

// Counts how often the summary is computed, which shows that a refresh reloads it exactly once
// even when the sync fails.
TEST_F(LegacyOverviewPageTest, RefreshSyncsQuotesThenReloadsTheSummaryFromButtonOrKeys) {
    PortfolioSummary empty;
    empty.baseCurrency = "USD";
    int summaries = 0;
    auto host = open(Brightness::light,
                     {portfolioSummaryProvider.overrideWith([&summaries, empty](Ref&) {
                          ++summaries;
                          return readyFuture<PortfolioSummary>(empty);
                      }),
                      // No market data here: the sync fails, and the figures are reloaded all the same.
                      quoteSyncControllerProvider.overrideWith([](Ref&) -> std::shared_ptr<QuoteSyncController> {
                          throw std::runtime_error("offline");
                      })},
                     false);
    auto* button = page->findChild<QToolButton*>("overviewRefresh");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), "Refresh");
    // Qt matches shortcuts against the active window, so F5 and Ctrl+R would not fire in an
    // inactive host.
    QApplication::setActiveWindow(host.get());
    // Opening the page has already computed the summary, so counting starts from there. If that
    // took one run, the three presses lead to 2, 3 and 4.
    int expected = summaries;
    for (const auto& press : std::vector<std::function<void()>>{
             [&] { button->click(); },
             [&] { QTest::keyClick(page, Qt::Key_F5); },
             [&] { QTest::keyClick(page, Qt::Key_R, Qt::ControlModifier); },
         }) {
        press();
        ++expected;
        // Checked before any events are drained: the page must be marked as refreshing by the time
        // the press returns.
        EXPECT_TRUE(page->isRefreshing());
        EXPECT_FALSE(button->isEnabled());
        page->refresh();  // a second request while one runs starts nothing
        ASSERT_TRUE(waitUntil([&] {
            test::drainEvents();
            return !page->isRefreshing();
        }));
        EXPECT_EQ(summaries, expected);
        EXPECT_TRUE(button->isEnabled());
        ASSERT_NE(host->messenger()->current(), nullptr);
        bool failed = false;
        for (auto* label : host->messenger()->current()->findChildren<QLabel*>())
            failed = failed || label->text() == "Quote sync failed.";
        EXPECT_TRUE(failed);
        // Removes the message so that the next pass cannot pass on the snackbar of this one.
        host->messenger()->hideCurrent();
    }
}

}  // namespace
}  // namespace qv
