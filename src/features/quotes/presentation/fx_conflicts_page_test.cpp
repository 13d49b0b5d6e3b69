/*
 * Drives the conflicts page against a real database file, from an empty list through a
 * reconciliation and a kept source to the repair history. The fixture stores quotes that disagree
 * on two days, and pages opened through open share one provider container, so a second page in the
 * dark theme sees what the first one changed. Loading and saving finish asynchronously, so the
 * tests serve events until the expected state shows and only then check it.
 */
#include "features/quotes/presentation/fx_conflicts_page.h"

#include "core/database/app_database.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/data_table.h"
#include "features/settings/data/test_data_service.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/serve_events.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;

// Holds one database and one container per test. SetUp has to find the rate's id before it calls
// store, because store writes each quote for `fx`.
class FxConflictsPageTest : public test::PageTest {
protected:
    // Gives 30 December two closes, 7.10 and 7.25, and 31 December three quotes with two distinct
    // closes, 7.20 and 7.31. Reconciling should thus list two conflicts, one per day and not one
    // per pair of quotes. The dereferenced selectOne relies on the seed holding at least one asset
    // of kind fx.
    void SetUp() override {
        await(TestDataService(database, clock).seed());
        fx = await(database->run([](db::Executor& ex) {
            return ex.selectOne<AssetRecord>("WHERE kind = 'fx' ORDER BY symbol")->id;
        }));
        // Two disagreeing days of one rate: a provider's bars against a typed quote and an imported one.
        const DateTime d30 = DateTime::utc(2024, 12, 30);
        const DateTime d31 = DateTime::utc(2024, 12, 31);
        store(fx + "_20241230_YAHOO", d30, "YAHOO", "7.10");
        store("typed-30", d30, "manual", "7.25");
        store(fx + "_20241231_YAHOO", d31, "YAHOO", "7.20");
        store("imported-31", d31, "broker", "7.2");  // the same value written differently: no conflict
        store("imported-31b", d31, "bank", "7.31");
    }
    // The lambda may capture the arguments by reference because await holds this call until the
    // insert has finished.
    void store(const std::string& id, const DateTime& day, const std::string& source, const char* close) {
        await(database->run([&](db::Executor& ex) {
            auto c = QuoteRecordsCompanion::insert(id, fx, day, Decimal(close), "CNY", DateTime::utc(2025, 1, 1));
            c.source = source;
            ex.insert(c);
        }));
    }
    // Leaves out soft-deleted quotes. Sorting by day and then source puts YAHOO before manual,
    // since capitals come first in a binary comparison; the expected id list depends on that
    // order.
    std::vector<QuoteRecord> liveQuotes() {
        return await(database->run([this](db::Executor& ex) {
            return ex.selectRows<QuoteRecord>("WHERE asset_id = ? AND deleted_at IS NULL ORDER BY day, source", {fx});
        }));
    }
    // The container is attached to the host before the page is created and opened, so the page
    // finds its providers there.
    FxConflictsPage* open(test::ThemedHost& host) {
        ProviderScope::attach(&host, &container);
        auto* page = PageTest::open(host, new FxConflictsPage);
        return page;
    }
    // Returns 0 only when the view shows its empty state, and -1 while it shows neither that nor
    // data. Waiting for 0 therefore cannot succeed too early, while the list is still loading. The
    // table may be null, as the page builds it only for data.
    static int rows(FxConflictsPage* page) {
        auto* table = page->findChild<DataTable*>("fxConflictsTable");
        auto* view = page->findChild<AsyncValueViewBase*>("fxConflictsView");
        if (view->showing() == AsyncValueViewBase::Showing::empty) return 0;
        return table && view->showing() == AsyncValueViewBase::Showing::data ? table->sourceModel()->rowCount() : -1;
    }

    // The zone is fixed because the history shows a local day. Members are destroyed in reverse
    // order, so the container goes before the database pointer, and the directory with the file
    // outlives both.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    testing::FakeClock clock{DateTime::utc(2025, 1, 10, 8)};
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("fx.sqlite"));
    ProviderContainer container{{databaseStateProvider.overrideWithValue(database)}};
    std::string fx;
};

TEST_F(FxConflictsPageTest, ReconcilingListsTheDaysAndKeepingASourceLeavesOnlyItsQuote) {
    test::ThemedHost host{Brightness::light, QStringLiteral("en"), QSize(1280, 820)};
    FxConflictsPage* page = open(host);
    // The quotes from SetUp are not conflicts yet: the list stays empty until a reconciliation has
    // compared them.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return rows(page) == 0; }));
    host.save("fx_conflicts_page_empty");
    {
        test::ThemedHost dark{Brightness::dark, QStringLiteral("en"), QSize(1280, 820)};
        FxConflictsPage* empty = open(dark);
        ASSERT_TRUE(testing::serveEventsUntil([&] { return rows(empty) == 0; }));
        dark.save("fx_conflicts_page_empty");
    }

    // From here two conflicts are expected, one for each December day stored in SetUp.
    QTest::mouseClick(page->findChild<QToolButton*>("fxReconcile"), Qt::LeftButton);
    ASSERT_TRUE(testing::serveEventsUntil([&] { return rows(page) == 2; }));
    auto* table = page->findChild<DataTable*>("fxConflictsTable");
    QAbstractItemModel* m = table->sourceModel();
    // Newest day first; A is the lowest close, B the highest.
    EXPECT_EQ(m->index(0, 0).data().toString(), "2024-12-31");
    EXPECT_EQ(m->index(0, 2).data().toString(), "YAHOO");
    EXPECT_EQ(m->index(0, 3).data().toString(), "7.2");
    EXPECT_EQ(m->index(0, 4).data().toString(), "bank");
    EXPECT_EQ(m->index(0, 5).data().toString(), "7.31");
    auto* keepA = page->findChild<QPushButton*>("fxKeepA");
    auto* keepB = page->findChild<QPushButton*>("fxKeepB");
    // The table can hold its rows before the buttons are ready, so their state is awaited
    // separately. No row is clicked: the page selects the first one itself, which is why the
    // captions name the sources of 31 December.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return keepA->isVisible() && keepA->isEnabled(); }));
    EXPECT_EQ(keepA->text(), "Keep YAHOO");
    EXPECT_EQ(keepB->text(), "Keep bank");
    host.save("fx_conflicts_page");

    // Keep the imported bank rate of 31 December: the provider's bar goes, the other import is soft-deleted.
    QTest::mouseClick(keepB, Qt::LeftButton);
    // Waits for both effects, as the reloaded list and the snackbar need not appear in the same
    // turn of the event loop.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return rows(page) == 1 && host.messenger()->current(); }));
    EXPECT_EQ(host.messenger()->current()->findChild<QLabel*>()->text(), "Run reconciliation");
    std::vector<std::string> left;
    for (const auto& q : liveQuotes()) left.push_back(q.id);
    // Only 31 December was resolved, so both quotes of 30 December are still live beside the kept
    // bank quote.
    EXPECT_EQ(left, (std::vector<std::string>{fx + "_20241230_YAHOO", "typed-30", "imported-31b"}));

    // showHistory does not wait for the assets, and without them the title would start with the
    // asset's id instead of CNY/USD.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return container.read(assetsProvider).valueOrNull() != nullptr; }));
    page->showHistory();
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(testing::serveEventsUntil([&] { return (dialog = host.findChild<AppDialog*>()) != nullptr; }));
    auto* list = dialog->findChild<QListWidget*>("fxConflictHistoryList");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    // Both removed quotes are listed, although they had the same value. The prefix stops before
    // the day of the repair, which is left unchecked.
    EXPECT_TRUE(list->item(0)->text().startsWith("CNY/USD · 2024-12-31 · Keep bank\n7.31 / [\"7.2\",\"7.2\"] · "))
        << list->item(0)->text().toStdString();
    host.save("fx_conflict_history_dialog");
    dialog->findChild<QPushButton*>("fxConflictHistoryDone")->click();
    EXPECT_TRUE(dialog->isClosed());

    // A new page on the same container: it lists the one remaining conflict without another
    // reconciliation.
    test::ThemedHost dark{Brightness::dark, QStringLiteral("en"), QSize(1280, 820)};
    FxConflictsPage* darkPage = open(dark);
    ASSERT_TRUE(testing::serveEventsUntil([&] { return rows(darkPage) == 1; }));
    test::drainEvents();
    dark.save("fx_conflicts_page");
    darkPage->showHistory();
    ASSERT_TRUE(testing::serveEventsUntil([&] { return dark.findChild<AppDialog*>() != nullptr; }));
    test::drainEvents();
    dark.save("fx_conflict_history_dialog");
}

// Opens the history without waiting for the page's own list, as showHistory loads its records
// independently. With no repair stored, the dialog has to show a label in place of the list.
TEST_F(FxConflictsPageTest, WithoutRepairsTheHistorySaysSo) {
    test::ThemedHost host{Brightness::light, QStringLiteral("en"), QSize(1280, 820)};
    FxConflictsPage* page = open(host);
    page->showHistory();
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(testing::serveEventsUntil([&] { return (dialog = host.findChild<AppDialog*>()) != nullptr; }));
    ASSERT_NE(dialog->findChild<QLabel*>("fxConflictHistoryEmpty"), nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("fxConflictHistoryEmpty")->text(), "No repairs yet");
}

}  // namespace
}  // namespace qv
