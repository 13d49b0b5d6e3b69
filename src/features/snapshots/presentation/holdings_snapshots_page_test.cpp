/*
 * Drives the snapshots page and the entry dialog through their widgets, on a SQLite file in a
 * temporary directory seeded by TestDataService, and checks both what is shown and which rows are
 * stored. The fixture puts the database, a fixed clock and a scripted file picker into one
 * provider container, which is attached to a host before a page or dialog is opened in it. Loads
 * and saves finish through the event loop, so the tests serve events until a condition holds and
 * only then compare. Where nothing is supposed to happen, they drain the events and check that
 * nothing did.
 */
#include "features/snapshots/presentation/holdings_snapshots_page.h"

#include "core/database/app_database.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/data_table.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "features/settings/data/test_data_service.h"
#include "features/snapshots/presentation/holdings_snapshot_dialogs.h"
#include "platform/channels/csv_file_picker.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/serve_events.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QPointer>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;

// Answers at once with a finished future. Without bytes it acts as a cancelled pick; with bytes it
// returns them on each call until the test changes them.
class ScriptedCsvPicker : public CsvFilePicker {
public:
    QFuture<std::optional<PickedCsvFile>> pick() override {
        if (!bytes) return readyFuture<std::optional<PickedCsvFile>>(std::nullopt);
        return readyFuture<std::optional<PickedCsvFile>>(PickedCsvFile{"holdings.csv", *bytes});
    }
    std::optional<QByteArray> bytes;
};

class HoldingsSnapshotsPageTest : public test::PageTest {
protected:
    void SetUp() override { await(TestDataService(database, clock).seed()); }

    // The tail is appended to the SELECT as it stands, so soft-deleted rows are included unless it
    // filters on deleted_at. Waiting for the result here also keeps the captured pointer valid
    // while the query runs.
    template <class Row>
    std::vector<Row> rows(const char* tail = "ORDER BY rowid") {
        return await(database->run([tail](db::Executor& ex) { return ex.selectRows<Row>(tail); }));
    }
    HoldingsSnapshotsPage* open(test::ThemedHost& host) {
        // Attached before the page is put into the host, because the page finds its container
        // through the scope above it.
        ProviderScope::attach(&host, &container);
        auto* page = PageTest::open(host, new HoldingsSnapshotsPage);
        return page;
    }
    // Gives the number of listed snapshots, 0 for the empty state and -1 while loading, on an
    // error or without a table. So shown(page) == 0 means a finished load with no rows, and
    // shown(page) >= 0 means any finished load.
    static int shown(HoldingsSnapshotsPage* page) {
        auto* view = page->findChild<AsyncValueViewBase*>("holdingsSnapshotsView");
        if (view->showing() == AsyncValueViewBase::Showing::empty) return 0;
        auto* table = page->findChild<DataTable*>("holdingsSnapshotsTable");
        return view->showing() == AsyncValueViewBase::Showing::data && table ? table->sourceModel()->rowCount() : -1;
    }
    // Gives the text of the snackbar on display, or an empty string when there is none.
    QString snack(test::ThemedHost& host) {
        return host.messenger()->current() ? host.messenger()->current()->findChild<QLabel*>()->text() : QString();
    }

    // Member order matters: the time zone is set before anything works with dates, and the
    // directory exists before the database file is opened in it. Destruction runs the other way
    // round, so the container goes first and the directory outlives the database.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    // 08:00 UTC is 16:00 in Shanghai, so the local day is 10 January 2025. The entry dialog test
    // relies on that being the day an untouched date saves to.
    testing::FakeClock clock{DateTime::utc(2025, 1, 10, 8)};
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("holdings.sqlite"));
    std::shared_ptr<ScriptedCsvPicker> picker = std::make_shared<ScriptedCsvPicker>();
    // The clock is a plain member, so its shared_ptr gets a deleter that does nothing; the default
    // one would delete an object the fixture owns.
    ProviderContainer container{{databaseStateProvider.overrideWithValue(database),
                                 clockProvider.overrideWithValue(std::shared_ptr<const Clock>(&clock, [](const Clock*) {})),
                                 csvFilePickerProvider.overrideWithValue(std::shared_ptr<CsvFilePicker>(picker))}};
};

// Follows one statement from the empty page through import, detail dialog and deletion. The steps
// build on each other: later counts and row numbers assume the three snapshots imported first.
TEST_F(HoldingsSnapshotsPageTest, ImportingAStatementListsItsSnapshotsAndOpensOne) {
    test::ThemedHost host{Brightness::light, QStringLiteral("en"), QSize(1280, 820)};
    HoldingsSnapshotsPage* page = open(host);
    ASSERT_TRUE(testing::serveEventsUntil([&] { return shown(page) == 0; }));
    host.save("holdings_snapshots_page_empty");
    {
        // The dark host lives in its own block, so its page is gone before the import starts.
        test::ThemedHost dark{Brightness::dark, QStringLiteral("en"), QSize(1280, 820)};
        HoldingsSnapshotsPage* empty = open(dark);
        ASSERT_TRUE(testing::serveEventsUntil([&] { return shown(empty) == 0; }));
        dark.save("holdings_snapshots_page_empty");
    }

    // Eight lines, of which the header and the # line are not counted, leave the six imported
    // rows. They cover three pairs of account and day, hence three snapshots. The MSFT row ends
    // after the cost and leaves out the currency, which is still no issue.
    picker->bytes = QByteArray(
        "account,date,kind,symbol,quantity,cost_basis,currency,amount,label\n"
        "# year-end statements\n"
        "美元账户,2024-12-31,position,AAPL,40,7400,USD\n"
        "美元账户,2024-12-31,position,MSFT,20,7400\n"
        "美元账户,2024-12-31,cash,,,,USD,25950,Settlement\n"
        "港币账户,2024-12-31,position,00700,150,45000,HKD\n"
        "港币账户,2024-06-30,position,00700,200,60000,HKD\n"
        "港币账户,2024-06-30,liability,,,,,10000,Margin loan\n");
    // The import takes the asset list as it is at the click; started too early it would run with
    // an empty one and could not match the symbols.
    ASSERT_TRUE(testing::serveEventsUntil([&] {
        const auto assets = container.read(assetsProvider);
        return assets.valueOrNull() && !assets.valueOrNull()->empty();
    }));
    QTest::mouseClick(page->findChild<QToolButton*>("holdingsImport"), Qt::LeftButton);
    // The refreshed list and the message arrive independently, so the wait is for both.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return shown(page) == 3 && !snack(host).isEmpty(); }));
    EXPECT_EQ(snack(host), "Imported 6 rows, 0 issues");
    auto* table = page->findChild<DataTable*>("holdingsSnapshotsTable");
    QAbstractItemModel* m = table->sourceModel();
    // The cell shows the account id until the account names have loaded, so the name needs a wait
    // of its own.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return m->index(0, 0).data().toString() == "美元账户"; }));
    EXPECT_EQ(m->index(0, 1).data().toString(), "2024-12-31");
    EXPECT_EQ(m->index(0, 2).data().toString(), "csv");
    EXPECT_EQ(m->index(2, 1).data().toString(), "2024-06-30");  // newest day first
    // Clears the message, or the next wait for a non-empty one would be met by this old text.
    host.messenger()->hideCurrent();
    host.save("holdings_snapshots_page");

    // A file with an issue says so in the error style; a cancelled pick says nothing.
    picker->bytes = QByteArray("美元账户,2024-12-31,cash\n");
    QTest::mouseClick(page->findChild<QToolButton*>("holdingsImport"), Qt::LeftButton);
    ASSERT_TRUE(testing::serveEventsUntil([&] { return !snack(host).isEmpty(); }));
    // The only line has no header above it and breaks off after the kind, so it counts as one
    // issue and no imported row.
    EXPECT_EQ(snack(host), "Imported 0 rows, 1 issues");
    host.messenger()->hideCurrent();
    picker->bytes.reset();
    QTest::mouseClick(page->findChild<QToolButton*>("holdingsImport"), Qt::LeftButton);
    // A cancelled pick gives no sign to wait for, so pending events are run and the absence of a
    // message is checked afterwards.
    test::drainEvents();
    EXPECT_TRUE(snack(host).isEmpty());

    // The first row opens in the detail dialog.
    table->selectRow(0);
    QTest::mouseClick(page->findChild<QPushButton*>("holdingsSnapshotEdit"), Qt::LeftButton);
    AppDialog* dialog = nullptr;
    // The dialog exists before its rows have loaded, so the wait is for the two positions, AAPL
    // and MSFT, and not just for the dialog.
    ASSERT_TRUE(testing::serveEventsUntil([&] {
        dialog = host.findChild<AppDialog*>();
        return dialog && dialog->findChildren<QWidget*>("snapshotPositionRow").size() == 2;
    }));
    EXPECT_EQ(dialog->findChild<QLabel*>("snapshotDetailTitle")->text(), "美元账户 · 2024-12-31");
    EXPECT_EQ(dialog->findChildren<QWidget*>("snapshotBalanceRow").size(), 1);
    host.save("snapshot_detail_dialog");

    // Deleting the last position and balance leaves the snapshot, saying it is empty.
    for (const char* name : {"snapshotPositionDelete", "snapshotPositionDelete", "snapshotBalanceDelete"}) {
        // findChild gives the first button still there, so naming the position button twice
        // removes both positions before the balance goes.
        auto* del = dialog->findChild<QAbstractButton*>(name);
        ASSERT_NE(del, nullptr) << name;
        QTest::mouseClick(del, Qt::LeftButton);
        // Counted before further events are served; the wait ends when a button has disappeared or
        // the empty text shows.
        const auto before = dialog->findChildren<QAbstractButton*>(name).size();
        ASSERT_TRUE(testing::serveEventsUntil(
            [&] { return std::size_t(dialog->findChildren<QAbstractButton*>(name).size()) < std::size_t(before) ||
                         dialog->findChild<QLabel*>("snapshotDetailEmpty"); }));
        test::drainEvents();
    }
    ASSERT_TRUE(testing::serveEventsUntil([&] { return dialog->findChild<QLabel*>("snapshotDetailEmpty") != nullptr; }));
    EXPECT_EQ(dialog->findChild<QLabel*>("snapshotDetailEmpty")->text(), "No positions or balances in this snapshot");
    // Removing entries does not remove their snapshot, so there are still three.
    EXPECT_EQ(rows<HoldingsSnapshotRecord>("WHERE deleted_at IS NULL").size(), 3u);
    host.messenger()->hideCurrent();
    dialog->findChild<QPushButton*>("snapshotDetailClose")->click();
    EXPECT_TRUE(dialog->isClosed());

    // The Delete key asks first; confirmed, the snapshot leaves the list and is queued as deleted.
    table->setFocus();
    // Row 2 is the June snapshot of the HKD account, the oldest one. The table pointer found
    // earlier still holds, because the page keeps its table widget when the data changes.
    table->selectRow(2);
    QTest::keyClick(table, Qt::Key_Delete);
    AppDialog* confirm = nullptr;
    // Closed dialogs can still be children of the host, so the search skips them and goes by
    // object name.
    ASSERT_TRUE(testing::serveEventsUntil([&] {
        for (AppDialog* d : host.findChildren<AppDialog*>())
            if (!d->isClosed() && d->objectName() == "ConfirmDialog") confirm = d;
        return confirm != nullptr;
    })) << host.findChildren<AppDialog*>().size() << " " << snack(host).toStdString();
    EXPECT_EQ(confirm->findChild<QLabel*>("confirmDialogTitle")->text(), "Delete snapshot");
    confirm->findChild<QPushButton*>("confirmDialogConfirm")->click();
    ASSERT_TRUE(testing::serveEventsUntil([&] { return shown(page) == 2 && snack(host) == "Deleted."; }));
    EXPECT_EQ(rows<HoldingsSnapshotRecord>("WHERE deleted_at IS NULL").size(), 2u);
    // With June gone, the last remaining row is from the year-end day.
    EXPECT_EQ(m->index(1, 1).data().toString(), "2024-12-31");

    test::ThemedHost dark{Brightness::dark, QStringLiteral("en"), QSize(1280, 820)};
    // Uses the same container and database, so the second page starts with the two snapshots left
    // by the steps above.
    HoldingsSnapshotsPage* darkPage = open(dark);
    ASSERT_TRUE(testing::serveEventsUntil([&] { return shown(darkPage) == 2; }));
    test::drainEvents();
    dark.save("holdings_snapshots_page");
    // Opened from a stored record and not through the table: openSnapshot() needs only the record
    // and looks up the account itself. The query does not filter on deleted_at.
    darkPage->openSnapshot(rows<HoldingsSnapshotRecord>("ORDER BY snapshot_date LIMIT 1")[0]);
    ASSERT_TRUE(testing::serveEventsUntil([&] {
        auto* d = dark.findChild<AppDialog*>();
        return d && !d->findChildren<QWidget*>("snapshotPositionRow").isEmpty();
    }));
    test::drainEvents();
    dark.save("snapshot_detail_dialog");
}

// The dark round only opens and cancels the dialog, so it leaves the database as it was for the
// light round, which does the saving.
TEST_F(HoldingsSnapshotsPageTest, TheEntryDialogIgnoresInvalidInputAndSavesIntoADeletedDaysSnapshot) {
    for (Brightness brightness : {Brightness::dark, Brightness::light}) {
        test::ThemedHost host{brightness, QStringLiteral("en"), QSize(1280, 820)};
        HoldingsSnapshotsPage* page = open(host);
        // addEntry() reads both lists at the moment it is called. Without loaded accounts it would
        // show a message and no dialog would appear.
        ASSERT_TRUE(testing::serveEventsUntil([&] {
            const auto accounts = container.read(accountsProvider);
            const auto assets = container.read(assetsProvider);
            return shown(page) >= 0 && accounts.valueOrNull() && assets.valueOrNull();
        }));
        page->addEntry();
        AppDialog* dialog = nullptr;
        ASSERT_TRUE(testing::serveEventsUntil([&] { return (dialog = host.findChild<AppDialog*>()) != nullptr; }));
        test::drainEvents();
        host.save("holding_entry_dialog");
        if (brightness == Brightness::dark) {
            dialog->findChild<QPushButton*>("holdingEntryCancel")->click();
            EXPECT_TRUE(dialog->isClosed());
            continue;
        }
        auto* kind = dialog->findChild<LabelledDropdown*>("holdingEntryKind");
        auto* currency = dialog->findChild<LabelledDropdown*>("holdingEntryCurrency");
        EXPECT_EQ(kind->value(), "position");
        EXPECT_FALSE(currency->isEnabled());  // a position takes its asset's currency
        auto* quantity = dialog->findChild<FormTextField*>("holdingEntryQuantity");
        auto* save = dialog->findChild<QPushButton*>("holdingEntrySave");
        // A quantity has to be a number above zero. Each bad value must leave the dialog open; the
        // empty table checked afterwards shows that none of them was stored.
        for (const char* bad : {"", "abc", "0", "-1"}) {
            quantity->setText(bad);
            QTest::mouseClick(save, Qt::LeftButton);
            test::drainEvents();
            EXPECT_FALSE(dialog->isClosed()) << bad;
        }
        EXPECT_TRUE(rows<SnapshotPositionRecord>().empty());

        // A cash balance for the CNY account on the day of a deleted snapshot with leftovers.
        const DateTime day = DateTime::local(2025, 1, 10);
        await(database->run([&](db::Executor& ex) {
            // A snapshot deleted earlier for the same account and day, with a balance of 5 still
            // attached. The save below has to find it although it is deleted, and must not bring
            // the 5 back.
            auto s = HoldingsSnapshotRecordsCompanion::insert("old", "seed-account-cny", day, DateTime::utc(2024, 1, 1));
            s.deletedAt = DateTime::utc(2024, 2, 1);
            ex.insert(s);
            ex.insert(SnapshotBalanceRecordsCompanion::insert("left", "old", "cash", "CNY", Decimal(5)));
        }));
        auto* account = dialog->findChild<LabelledDropdown*>("holdingEntryAccount");
        account->combo()->setCurrentIndex(account->combo()->findData("seed-account-cny"));
        // QComboBox emits activated only when a user chooses, not on setCurrentIndex(), so the
        // test sends the signal itself to make the dialog react.
        emit account->combo()->activated(account->combo()->currentIndex());
        kind->combo()->setCurrentIndex(1);
        emit kind->combo()->activated(1);
        test::drainEvents();
        EXPECT_TRUE(currency->isEnabled());
        auto* amount = dialog->findChild<FormTextField*>("holdingEntryAmount");
        // A negative amount is refused for a balance just as a negative quantity is for a
        // position.
        amount->setText("-1");
        QTest::mouseClick(save, Qt::LeftButton);
        test::drainEvents();
        EXPECT_FALSE(dialog->isClosed());
        amount->setText("100");
        QTest::mouseClick(save, Qt::LeftButton);
        // The dialog may be deleted once it has closed, so a QPointer watches it; a null pointer
        // counts as closed. Inside this lambda its name hides the fixture's shown().
        ASSERT_TRUE(testing::serveEventsUntil([&, shown = QPointer<AppDialog>(dialog)] { return !shown || shown->isClosed(); }));
        ASSERT_TRUE(testing::serveEventsUntil([&] { return snack(host) == "Snapshot saved"; }))
            << snack(host).toStdString();
        const auto snapshots = rows<HoldingsSnapshotRecord>();
        // The query includes deleted rows, so a count of one proves that no second snapshot was
        // created beside the old one.
        ASSERT_EQ(snapshots.size(), 1u);
        EXPECT_EQ(snapshots[0].id, "old");  // found by account and day, revived
        EXPECT_EQ(snapshots[0].deletedAt, std::nullopt);
        const auto balances = rows<SnapshotBalanceRecord>();
        // Only the new balance of 100 is left; the leftover 5 did not survive the revival.
        ASSERT_EQ(balances.size(), 1u);
        EXPECT_EQ(balances[0].amount, Decimal(100));
        // Saving an entry also switches the account to holdings tracking.
        EXPECT_EQ(rows<AccountRecord>("WHERE id = 'seed-account-cny'")[0].trackingMode, "holdings");
        ASSERT_TRUE(testing::serveEventsUntil([&] { return shown(page) == 1; }));
    }
}

// An archived account is missing from the list the page reads, so the page falls back to its id.
// Adding and editing are then disabled, while deleting an entry still works.
TEST_F(HoldingsSnapshotsPageTest, ASnapshotOfAnArchivedAccountShowsItsIdAndOnlyLosesEntries) {
    await(database->run([](db::Executor& ex) {
        auto s = HoldingsSnapshotRecordsCompanion::insert("snap", "seed-account-hkd", DateTime::local(2024, 6, 30),
                                                          DateTime::utc(2024, 7, 1));
        ex.insert(s);
        ex.insert(SnapshotBalanceRecordsCompanion::insert("bal", "snap", "cash", "HKD", Decimal(5)));
        // Raw SQL, so the changed table is named by hand.
        ex.execute("UPDATE account_records SET is_archived = 1 WHERE id = 'seed-account-hkd'", {},
                   {db::TableUpdate{"account_records", db::UpdateKind::Update}});
    }));
    test::ThemedHost host{Brightness::light, QStringLiteral("en"), QSize(1280, 820)};
    HoldingsSnapshotsPage* page = open(host);
    auto* table = page->findChild<DataTable*>("holdingsSnapshotsTable");
    ASSERT_TRUE(testing::serveEventsUntil([&] {
        // Looked up again on each pass, since the table is built only when the first data arrives
        // and the earlier search may have found nothing.
        table = page->findChild<DataTable*>("holdingsSnapshotsTable");
        // Waiting for the accounts matters: before they load, any account is shown by its id, and
        // the check would pass without proving anything about archived ones.
        return shown(page) == 1 && container.read(accountsProvider).valueOrNull() &&
               table->sourceModel()->index(0, 0).data().toString() == "seed-account-hkd";
    }));
    page->openSnapshot(rows<HoldingsSnapshotRecord>()[0]);
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(testing::serveEventsUntil([&] {
        dialog = host.findChild<AppDialog*>();
        return dialog && dialog->findChild<QWidget*>("snapshotBalanceRow");
    }));
    EXPECT_EQ(dialog->findChild<QLabel*>("snapshotDetailTitle")->text(), "seed-account-hkd · 2024-06-30");
    EXPECT_FALSE(dialog->findChild<QPushButton*>("snapshotDetailAdd")->isEnabled());
    EXPECT_FALSE(dialog->findChild<QAbstractButton*>("snapshotBalanceEdit")->isEnabled());
    dialog->findChild<QAbstractButton*>("snapshotBalanceDelete")->click();
    // The balance was the only entry, so deleting it brings up the empty text.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return dialog->findChild<QLabel*>("snapshotDetailEmpty") != nullptr; }));
    EXPECT_TRUE(rows<SnapshotBalanceRecord>().empty());
}

// Calls showHoldingEntryDialog() directly on a plain widget, with no page involved, so the
// starting values come from the arguments alone.
TEST_F(HoldingsSnapshotsPageTest, TheEntryDialogStartsFromWhatItIsGivenAndKeepsAPositionInItsAssetsCurrency) {
    test::ThemedHost host{Brightness::light, QStringLiteral("en"), QSize(1280, 820)};
    ProviderScope::attach(&host, &container);
    host.setContent(new QWidget);
    host.show();
    const auto accounts = rows<AccountRecord>("WHERE id = 'seed-account-hkd'");
    const auto assets = rows<AssetRecord>("WHERE kind <> 'fx' ORDER BY symbol");
    // Opens a dialog and returns its future together with the one dialog that is not closed;
    // earlier ones may still hang below the host. The dialog must exist as soon as the call
    // returns, as no events are served in between.
    const auto open = [&](HoldingEntryDialogArgs args) {
        auto done = showHoldingEntryDialog(host.content(), std::move(args));
        AppDialog* dialog = nullptr;
        for (AppDialog* d : host.findChildren<AppDialog*>())
            if (!d->isClosed()) dialog = d;
        return std::make_pair(done, dialog);
    };

    // No assets: a cash balance in the account's currency.
    auto [cashDone, cash] = open({accounts, {}, std::nullopt, std::nullopt, std::nullopt, false});
    ASSERT_NE(cash, nullptr);
    EXPECT_EQ(cash->findChild<LabelledDropdown*>("holdingEntryKind")->value(), "cash");
    EXPECT_EQ(cash->findChild<LabelledDropdown*>("holdingEntryCurrency")->value(), "HKD");
    EXPECT_EQ(cash->findChild<LabelledDropdown*>("holdingEntryAccount"), nullptr);
    cash->findChild<QPushButton*>("holdingEntryCancel")->click();
    // Cancelling completes the future at once, without a turn of the event loop, and with false.
    ASSERT_TRUE(cashDone.isFinished());
    EXPECT_FALSE(cashDone.result());

    // Choosing an asset quoted in HKD moves the currency along; the drop-down cannot change it.
    auto [positionDone, position] = open({accounts, assets, std::nullopt, std::nullopt, std::nullopt, false});
    auto* asset = position->findChild<LabelledDropdown*>("holdingEntryAsset");
    // The entries carry the asset id as their data, so the index is found by id and does not
    // depend on labels or order.
    const int tencent = asset->combo()->findData(QString::fromStdString(
        rows<AssetRecord>("WHERE symbol = '00700'")[0].id));
    ASSERT_GE(tencent, 0);
    asset->combo()->setCurrentIndex(tencent);
    emit asset->combo()->activated(tencent);
    auto* currency = position->findChild<LabelledDropdown*>("holdingEntryCurrency");
    EXPECT_EQ(currency->value(), "HKD");
    EXPECT_FALSE(currency->isEnabled());
    position->findChild<QPushButton*>("holdingEntryCancel")->click();

    // An edited balance in a currency outside the list offers it as a twelfth entry, and keeps its kind.
    await(database->run([](db::Executor& ex) {
        // June 2024 again for the HKD account, this time with a liability in CHF, a currency the
        // drop-down does not normally offer.
        ex.insert(HoldingsSnapshotRecordsCompanion::insert("snap", "seed-account-hkd", DateTime::local(2024, 6, 30),
                                                           DateTime::utc(2024, 7, 1)));
        auto b = SnapshotBalanceRecordsCompanion::insert("bal", "snap", "liability", "CHF", Decimal("12.5"));
        b.label = std::string("Loan");
        ex.insert(b);
    }));
    // The snapshot and the balance are given together: the balance is the row to edit, and the
    // snapshot fixes the day, so there is no date tile.
    auto [editDone, edit] = open({accounts, {}, rows<HoldingsSnapshotRecord>()[0], std::nullopt,
                                  rows<SnapshotBalanceRecord>()[0], false});
    auto* chf = edit->findChild<LabelledDropdown*>("holdingEntryCurrency");
    // Eleven regular currencies and CHF.
    EXPECT_EQ(chf->count(), 12);
    EXPECT_EQ(chf->value(), "CHF");
    EXPECT_FALSE(edit->findChild<LabelledDropdown*>("holdingEntryKind")->isEnabled());
    EXPECT_EQ(edit->findChild<DateTile*>("holdingEntryDate"), nullptr);
    auto* amount = edit->findChild<FormTextField*>("holdingEntryAmount");
    // The amount is shown just as it was stored, without padding or rounding.
    EXPECT_EQ(amount->text(), "12.5");
    EXPECT_EQ(edit->findChild<FormTextField*>("holdingEntryLabel")->text(), "Loan");
    amount->setText("20");
    edit->findChild<QPushButton*>("holdingEntrySave")->click();
    // Unlike cancelling, saving has to wait for the database, so events are served until the
    // future finishes.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return editDone.isFinished(); }));
    EXPECT_TRUE(editDone.result());
    const auto balances = rows<SnapshotBalanceRecord>();
    // Still one row: the edit changed the amount from 12.5 to 20 and kept the kind and currency,
    // and no second balance was added.
    ASSERT_EQ(balances.size(), 1u);
    EXPECT_EQ(balances[0].amount, Decimal(20));
    EXPECT_EQ(balances[0].kind, "liability");
    EXPECT_EQ(balances[0].currency, "CHF");
}

}  // namespace
}  // namespace qv
