/*
 * Drives the import history page and the run detail page against a database file in a temporary
 * directory. Runs are made by committing CSV text through the import service, and the pages reach
 * the same database and service through provider overrides. The tests find widgets by object name,
 * click them, and compare both the texts shown and the rows stored. Reads and commits finish
 * asynchronously, so checks are preceded by a wait for the expected state.
 */
#include "features/import/presentation/import_history_page.h"

#include "core/database/tables/activity_records.h"
#include "core/database/tables/import_run_records.h"
#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/data_table.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/text_table_model.h"
#include "features/import/data/activity_import_service.h"
#include "features/import/data/csv_parser.h"
#include "features/import/presentation/import_run_detail_page.h"
#include "platform/compute/kernel_executor_inline.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger/account_input.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/asset_repository.h"
#include "support/database_fixture.h"
#include "support/dialog_probe.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;

// This line counts as row 1 of the file, so the first data row is reported as #2. Two commas in a
// row leave a field empty, as the amount is in the tests below.
const char* const kHistoryHeader = "date,type,symbol,quantity,price,amount,currency\n";

class ImportHistoryPagesTest : public ::testing::Test {
protected:
    // The members are initialized before this body runs, so the database is already open when the
    // account is created. The overrides hand the pages the very objects the tests use directly.
    ImportHistoryPagesTest() {
        AccountInput in;
        in.name = "Brokerage";
        in.type = AccountType::securities;
        in.currency = "USD";
        in.costBasisMethod = CostBasisMethod::fifo;
        account = await(AccountRepository(*database, clock).create(in));
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            databaseStateProvider.overrideWithValue(database),
            activityImportServiceProvider.overrideWithValue(service),
        });
    }

    // Duplicate or rejected rows do not make the commit itself fail; they are counted in the
    // recorded run.
    ImportCommitResult commitRows(const std::string& rows) {
        auto f = service->commit(account, CsvParser::parse(kHistoryHeader + rows, {}));
        EXPECT_TRUE(waitUntil([&] { return f.isFinished(); }, 20000));
        return f.result();
    }
    // Oldest first. The tests do not move the clock, so runs can share a start time, and rowid
    // then keeps them in the order of insertion. That makes runs().back() the newest commit in the
    // retry test.
    std::vector<ImportRunRecord> runs() {
        return await(database->run(
            [](db::Executor& ex) { return ex.selectRows<ImportRunRecord>("ORDER BY started_at, rowid"); }));
    }
    // Counts on force-imported activities carrying their own source system, which sets them apart
    // from those of a normal commit.
    std::vector<ActivityRecord> forced() {
        return await(database->run(
            [](db::Executor& ex) { return ex.selectRows<ActivityRecord>("WHERE source_system = 'CSV_FORCE'"); }));
    }

    // The scope is attached before a page becomes the content, so the page can find its container.
    // The hosts of one test share that container, and with it the provider results of earlier
    // visits.
    std::unique_ptr<test::ThemedHost> makeHost(Brightness brightness = Brightness::light) {
        auto host = std::make_unique<test::ThemedHost>(brightness, QStringLiteral("en"), QSize(1280, 820));
        ProviderScope::attach(host.get(), container.get());
        return host;
    }
    // Closed dialogs can still be children of the host for a while, so they are passed over.
    static AppDialog* openDialog(test::ThemedHost& host) {
        for (auto* d : host.findChildren<AppDialog*>())
            if (!d->isClosed()) return d;
        return nullptr;
    }
    static QString snackbar(test::ThemedHost& host) { return test::snackbarText(host); }
    // Null while the view shows something other than data, which is why callers wait for it first.
    // It is looked up afresh on each use because a reload may replace the table.
    static DataTable* table(ImportRunDetailPage* page) {
        auto* view = page->findChild<AsyncValueViewBase*>("importRunView");
        return view->showing() == AsyncValueViewBase::Showing::data ? view->current()->findChild<DataTable*>()
                                                                    : nullptr;
    }
    // Column 0 holds the file row number, column 1 the status or issue code, and column 2 the
    // action offered. Needs a table that is already shown, as click() does.
    static QString cell(ImportRunDetailPage* page, int row, int column) {
        return table(page)->model()->index(row, column).data().toString();
    }
    static void click(ImportRunDetailPage* page, int row, int column) {
        DataTable* t = table(page);
        const QRect rect = t->visualRect(t->model()->index(row, column));
        // The click goes to the viewport, since that is where an item view receives mouse events
        // and what visualRect() is measured against.
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Opens the row editor of a row, types the quantity and saves.
    void retry(test::ThemedHost& host, ImportRunDetailPage* page, int row, const QString& quantity) {
        click(page, row, 2);
        // A failing ASSERT leaves this helper but not the calling test, which carries on with its
        // next line.
        ASSERT_TRUE(waitUntil([&] { return openDialog(host) != nullptr; }));
        openDialog(host)->findChild<FormTextField*>("importEditQuantity")->setText(quantity);
        // Clears an earlier message, so that the wait below ends on the one this save produces.
        host.messenger()->hideCurrent();
        QTest::mouseClick(openDialog(host)->findChild<QPushButton*>("importEditSave"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !snackbar(host).isEmpty(); }, 20000));
    }

    // Members are destroyed in reverse order: the container and the services go before the
    // database, and the database before the directory that holds its file.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("ledger.sqlite"));
    testing::FakeClock clock{DateTime::utc(2025, 1, 10, 4)};
    std::shared_ptr<AssetRepository> assets = std::make_shared<AssetRepository>(*database, clock);
    std::shared_ptr<ActivityImportService> service =
        std::make_shared<ActivityImportService>(database, assets, std::make_shared<InlineKernelExecutor>(), clock);
    AccountRecord account;
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(ImportHistoryPagesTest, TheHistoryListsRunsAndOpensOne) {
    {
        // This host ends with the block while the container lives on, so the visits below start
        // from what this one read.
        auto host = makeHost();
        auto* page = new ImportHistoryPage;
        host->setContent(page);
        host->show();
        auto* view = page->findChild<AsyncValueViewBase*>("importHistoryView");
        ASSERT_TRUE(waitUntil([&] { return view->showing() == AsyncValueViewBase::Showing::empty; }));
        EXPECT_FALSE(test::saveScreen(host.get(), "import_history_page_empty_light").isEmpty());
    }
    commitRows("2024-03-04,buy,AAPL,5,10,,USD\n");
    // The first row repeats the commit above and the second sells 9 where 5 are held, so the run
    // ends with 0 valid rows of 2, one duplicate and one error.
    commitRows("2024-03-04,buy,AAPL,5,10,,USD\n2024-03-06,sell,AAPL,9,10,,USD\n");
    await(database->run([&](db::Executor& ex) {
        // Written directly with just an id and a start time, so the remaining columns keep their
        // defaults: a running status, zero counts and no file name. Its date is a day after the
        // clock's, which puts it at the top of the list.
        ex.insert(ImportRunRecordsCompanion::insert("stopped", DateTime::utc(2025, 1, 11)));
    }));
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        auto host = makeHost(b);
        std::vector<std::string> pushed;
        auto* page = new ImportHistoryPage([&](const std::string& to) { pushed.push_back(to); });
        host->setContent(page);
        host->show();
        auto* view = page->findChild<AsyncValueViewBase*>("importHistoryView");
        auto runRows = [&] {
            return view->showing() == AsyncValueViewBase::Showing::data
                       ? view->current()->findChildren<ListRow*>("importRunRow")
                       : QList<ListRow*>{};
        };
        ASSERT_TRUE(waitUntil([&] { return runRows().size() == 3; }));
        db::testing::settle();  // the list read on opening replaces the one kept from the last visit
        // Fetched after settling, because a rebuild of the list would leave pointers to rows that
        // no longer exist.
        const auto rows = runRows();
        ASSERT_EQ(rows.size(), 3);
        // Latest first: the run that stopped while running, then the two commits of the import page.
        EXPECT_EQ(rows[0]->title(), "csv");
        EXPECT_EQ(rows[0]->subtitle(), "2025-01-11 · 0/0 · errors 0 · dup 0");
        EXPECT_NE(rows[0]->findChild<QWidget*>("importRunFailed"), nullptr);
        EXPECT_EQ(qobject_cast<QLabel*>(rows[0]->trailing())->text(), "Running");
        EXPECT_EQ(qobject_cast<QLabel*>(rows[1]->trailing())->text(), "Completed");
        EXPECT_EQ(rows[1]->subtitle(), "2025-01-10 · 0/2 · errors 1 · dup 1");
        EXPECT_NE(rows[1]->findChild<QWidget*>("importRunCompleted"), nullptr);
        EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("import_history_page_runs_") +
                                                      (b == Brightness::dark ? "dark" : "light"))
                         .isEmpty());
        QTest::mouseClick(rows[1], Qt::LeftButton);
        // The page lists the latest run first and runs() the oldest first. With three runs, the
        // second commit is at index 1 in both.
        EXPECT_EQ(pushed, std::vector<std::string>{"/settings/imports/" + runs()[1].id});
    }
}

TEST_F(ImportHistoryPagesTest, ForceImportAndRetrySayWhatHappened) {
    commitRows("2024-03-04,buy,AAPL,5,10,,USD\n");
    commitRows(
        "2024-03-04,buy,AAPL,5,10,,USD\n"   // row 2: a duplicate
        "2024-03-06,sell,AAPL,9,10,,USD\n"  // row 3: more than is held
        "2024-03-07,buy,MSFT,,10,,USD\n"    // row 4: no quantity
        "someday,buy,MSFT,1,10,,USD\n");    // row 5: no draft
    // The second commit, whose four rows each show a different outcome.
    const std::string runId = runs()[1].id;
    // This loop just looks at the rows in both themes. Imports and retries change what the rows
    // offer, so they come afterwards on a host of their own.
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        auto host = makeHost(b);
        auto* page = new ImportRunDetailPage(runId);
        host->setContent(page);
        host->show();
        ASSERT_TRUE(waitUntil([&] { return table(page) && table(page)->model()->rowCount() == 4; }));
        EXPECT_EQ(cell(page, 0, 0), "#2");
        EXPECT_EQ(cell(page, 0, 1), "duplicate");
        // A duplicate can be forced in, a faulty row with a draft can be edited, and the row whose
        // date could not be read has no draft and so no action.
        EXPECT_EQ(cell(page, 0, 2), "Force import");
        EXPECT_EQ(cell(page, 1, 1), "oversell");
        EXPECT_EQ(cell(page, 1, 2), "Edit row");
        EXPECT_EQ(cell(page, 2, 1), "quantityRequired");
        EXPECT_EQ(cell(page, 2, 2), "Edit row");
        EXPECT_EQ(cell(page, 3, 2), "");
        EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("import_run_detail_page_rows_") +
                                                      (b == Brightness::dark ? "dark" : "light"))
                         .isEmpty());
        // A row's parsed values.
        click(page, 1, 0);
        ASSERT_TRUE(waitUntil([&] { return openDialog(*host) != nullptr; }));
        EXPECT_NE(openDialog(*host)->findChild<QWidget*>("importRowDetails"), nullptr);
        EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("import_run_detail_page_row_") +
                                                      (b == Brightness::dark ? "dark" : "light"))
                         .isEmpty());
        // Closed here, so that the check for no open dialog further down is not met by this one.
        openDialog(*host)->done();
        // A row without a draft opens nothing.
        click(page, 3, 0);
        // Gives a dialog the chance to appear before its absence is checked.
        test::drainEvents();
        EXPECT_EQ(openDialog(*host), nullptr);
    }

    auto host = makeHost();
    auto* page = new ImportRunDetailPage(runId);
    host->setContent(page);
    host->show();
    ASSERT_TRUE(waitUntil([&] { return table(page) && table(page)->model()->rowCount() == 4; }));

    // Force import: one copy, and a second tap writes none.
    click(page, 0, 2);
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "Row imported"; }));
    EXPECT_EQ(forced().size(), 1u);
    // Without this the first message would still be on screen during the second attempt.
    host->messenger()->hideCurrent();
    click(page, 0, 2);
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "Already imported; skipped."; }));
    EXPECT_EQ(forced().size(), 1u);

    // A retried draft still without a quantity fails the reader's checks: nothing is committed.
    const std::size_t runsBefore = runs().size();
    retry(*host, page, 2, "");
    EXPECT_EQ(snackbar(*host), "Quantity must be greater than zero.");
    EXPECT_EQ(runs().size(), runsBefore);

    // The oversold row: a larger quantity is rejected again, in a run of its own.
    retry(*host, page, 1, "50");
    EXPECT_EQ(snackbar(*host), "Sell quantity exceeds the current position.");
    // A rejected retry is still recorded as a run, unlike the draft above that failed before the
    // commit.
    ASSERT_EQ(runs().size(), runsBefore + 1);
    EXPECT_EQ(runs().back().fileName, std::optional<std::string>("retry"));
    // Taken now, since the next retry adds a run and runs().back() would then be that one.
    const std::string rejectedRetry = runs().back().id;
    // A smaller quantity is imported; the row then shows as imported and offers no edit any more.
    retry(*host, page, 1, "3");
    EXPECT_EQ(snackbar(*host), "Row imported");
    ASSERT_EQ(runs().size(), runsBefore + 2);
    // Queries the database on each call, so later checks see the current state, and leaves out
    // activities marked as deleted.
    auto sells = [&] {
        return await(database->run([](db::Executor& ex) {
            return ex.selectRows<ActivityRecord>("WHERE deleted_at IS NULL AND type = 'sell'");
        }));
    };
    ASSERT_EQ(sells().size(), 1u);
    // The message can appear before the table has reloaded, so the change of the row is waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return cell(page, 1, 2).isEmpty(); }));
    EXPECT_EQ(cell(page, 1, 1), "valid");
    host->messenger()->hideCurrent();
    click(page, 1, 2);  // now the row's details, not its editor
    ASSERT_TRUE(waitUntil([&] { return openDialog(*host) != nullptr; }));
    EXPECT_NE(openDialog(*host)->findChild<QWidget*>("importRowDetails"), nullptr);
    // The details and the editor are both dialogs; the missing quantity field shows that this is
    // not the editor.
    EXPECT_EQ(openDialog(*host)->findChild<FormTextField*>("importEditQuantity"), nullptr);
    openDialog(*host)->done();

    // The rejected retry's own row still offers an edit; a second edit of the same file row from there,
    // one the position would allow, writes no second activity.
    auto* retried = new ImportRunDetailPage(rejectedRetry);
    host->setContent(retried);
    // A retry commits one edited row, so its run has a single row.
    ASSERT_TRUE(waitUntil([&] { return table(retried) && table(retried)->model()->rowCount() == 1; }));
    EXPECT_EQ(cell(retried, 0, 2), "Edit row");
    // Of the 5 shares bought 3 are sold, so selling 2 more would fit. The refusal therefore comes
    // from the file row being imported already and not from the position.
    retry(*host, retried, 0, "2");
    EXPECT_EQ(snackbar(*host), "Already imported; skipped.");
    ASSERT_EQ(sells().size(), 1u);
    // The stored sell keeps the quantity of the accepted retry, 3, and is not overwritten with 2.
    EXPECT_EQ(sells()[0].quantity, Decimal(3));
    // The skipped attempt also settles this row, so its edit action goes away.
    ASSERT_TRUE(waitUntil([&] { return cell(retried, 0, 2).isEmpty(); }));
}

}  // namespace
}  // namespace qv
