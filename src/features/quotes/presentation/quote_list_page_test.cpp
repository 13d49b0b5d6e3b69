/*
 * Exercises the quote list and its edit dialog against a real database file: paging, editing,
 * adding, reviving and deleting. The fixture stores one live asset, AAPL, and one marked as
 * deleted, GONE; tests write quotes directly or through the dialog, then compare what the widgets
 * show with what the table holds. Loading and saving finish asynchronously, so the tests serve the
 * event loop until a condition holds before they check. The time zone is fixed west of UTC, where
 * a UTC midnight falls on the previous local day.
 */
#include "features/quotes/presentation/quote_list_page.h"
#include "portfolio/presentation/quote_edit_dialog.h"

#include "core/database/app_database.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/text/number_text.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger/asset_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/market_asset_request.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/serve_events.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;

// Rows shown by the list, title and subtitle.
std::vector<std::pair<QString, QString>> shownRows(QWidget* page) {
    std::vector<std::pair<QString, QString>> out;
    auto* view = page->findChild<AsyncValueViewBase*>("quoteListView");
    // Loading, failed and empty views all give no rows here, so a caller that must tell them apart
    // has to check showing() as well.
    if (view->showing() != AsyncValueViewBase::Showing::data) return out;
    // Only the widget the view shows now is searched.
    for (QWidget* row : view->current()->findChildren<QWidget*>("quoteRow"))
        out.emplace_back(row->findChild<QLabel*>("quoteRowTitle")->text(),
                         row->findChild<QLabel*>("quoteRowSubtitle")->text());
    return out;
}

class QuoteListPageTest : public test::PageTest {
protected:
    QuoteListPageTest() {
        ProviderScope::attach(&host, &container);
        apple = await(repo.findOrCreate(testing::marketAssetRequest("Apple", "AAPL", "USD")));
        gone = await(repo.findOrCreate(testing::marketAssetRequest("Gone", "GONE", "HKD"))).id;
        // Marks the asset as deleted without removing its record, so quotes can still refer to it
        // although the page no longer finds it among its assets.
        await(database->run([this](db::Executor& ex) {
            ex.execute("UPDATE asset_records SET deleted_at = created_at WHERE id = ?", {gone});
        }));
    }

    // Writes straight to the table without telling the page, so a page that is already loaded does
    // not show the quote until it is refreshed. The currency is USD whatever the asset.
    void addQuote(const std::string& id, const std::string& assetId, const DateTime& day, const char* close,
                  const std::string& source, bool adjusted = false) {
        await(database->run([&](db::Executor& ex) {
            auto c = QuoteRecordsCompanion::insert(id, assetId, day, Decimal(close), "USD", DateTime::utc(2024, 1, 1));
            c.source = source;
            c.isAdjusted = adjusted;
            db::QuoteDao(*database).upsert(ex, c);
        }));
    }

    // Also finds rows marked as deleted, since the query does not filter on deleted_at; gives
    // nullopt when the id is unknown.
    std::optional<QuoteRecord> stored(const std::string& id) {
        return await(database->run([&](db::Executor& ex) { return ex.selectOne<QuoteRecord>("WHERE id = ?", {id}); }));
    }
    std::vector<QuoteRecord> allStored() {
        return await(database->run([](db::Executor& ex) { return ex.selectRows<QuoteRecord>("ORDER BY rowid"); }));
    }

    QuoteListPage* openPage() {
        auto* page = PageTest::open(host, new QuoteListPage);
        return page;
    }
    // Waits for both the data state and the exact row count; false means the wait ran out.
    bool showsData(QuoteListPage* page, std::size_t rows) {
        return testing::serveEventsUntil([&] {
            auto* view = page->findChild<AsyncValueViewBase*>("quoteListView");
            return view->showing() == AsyncValueViewBase::Showing::data && shownRows(page).size() == rows;
        });
    }
    // The first row names its asset: the asset list is in, so the row opens.
    bool firstRowKnown(QuoteListPage* page) {
        return testing::serveEventsUntil([&] {
            const auto rows = shownRows(page);
            return !rows.empty() && rows[0].first == "AAPL · Apple";
        });
    }
    // Is nullptr while no dialog is open, which the tests also use to wait for one to close.
    AppDialog* dialog() { return host.findChild<AppDialog*>(); }
    // The index counts from 0 in the order shown. Events are drained after the click so that a
    // dialog it opens exists when the caller looks for it.
    void openRow(QuoteListPage* page, int index) {
        auto* view = page->findChild<AsyncValueViewBase*>("quoteListView");
        QWidget* row = view->current()->findChildren<QWidget*>("quoteRow").at(index);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, 10));
        test::drainEvents();
    }
    void saveDialog() { QTest::mouseClick(dialog()->findChild<QPushButton*>("quoteSave"), Qt::LeftButton); }

    // The order matters: the zone is set before anything computes a date, the directory exists
    // before the database file, and the host, declared last, is destroyed first, while the
    // container and database still live.
    testing::ScopedTimeZone tz{"America/Los_Angeles"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("quotes.sqlite"));
    ProviderContainer container{{databaseStateProvider.overrideWithValue(database)}};
    testing::FakeClock clock{DateTime::utc(2024, 3, 5, 12)};
    AssetRepository repo{*database, clock};
    AssetRecord apple;
    std::string gone;
    test::ThemedHost host{Brightness::light, QStringLiteral("en"), QSize(720, 640)};
};

TEST_F(QuoteListPageTest, PagesOfAHundredNewestFirstWithoutLastPageDetection) {
    // 150 quotes of AAPL on consecutive days, plus one adjusted and one of an asset that is no longer live.
    await(database->transaction([&](db::Executor& ex) {
        // These 148 days start at epoch day 19000, in January 2022, and end in June 2022; the two
        // quotes added below make 150.
        for (int i = 0; i < 148; ++i) {
            auto c = QuoteRecordsCompanion::insert("q" + intText(i), apple.id,
                                                   DateTime::fromEpochDay(19000 + i, true), Decimal("100.5"), "USD",
                                                   DateTime::utc(2024, 1, 1));
            c.source = std::string("YAHOO");
            db::QuoteDao(*database).upsert(ex, c);
        }
    }));
    // Both days lie in 2030, later than all the others, so these two quotes lead the first page,
    // the adjusted one on top.
    addQuote("adj", apple.id, DateTime::utc(2030, 1, 2), "12.25", "YAHOO", true);
    addQuote("old", gone, DateTime::utc(2030, 1, 1), "7", "manual");

    QuoteListPage* page = openPage();
    ASSERT_TRUE(showsData(page, 100));
    // The rows name their assets once the asset list is in.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return shownRows(page)[0].first == "AAPL · Apple"; }));
    // Read again, because the rows may have been rebuilt with asset names since they first
    // appeared.
    auto rows = shownRows(page);
    // Day keys read back as local time, west of UTC: the UTC midnight of 2 January shows as 1 January.
    EXPECT_EQ(rows[0], std::make_pair(QString("AAPL · Apple"), QString("2030-01-01 · 12.25 USD · YAHOO")));
    // GONE is not among the live assets, so its row falls back to the asset id.
    EXPECT_EQ(rows[1].first, QString::fromStdString(gone));
    EXPECT_EQ(page->findChild<AsyncValueViewBase*>("quoteListView")
                  ->current()
                  ->findChildren<QLabel*>("quoteAdjustedChip")
                  .size(),
              1);
    auto* previous = page->findChild<QToolButton*>("quotePreviousPage");
    auto* next = page->findChild<QToolButton*>("quoteNextPage");
    auto* label = page->findChild<QLabel*>("quotePageLabel");
    EXPECT_FALSE(previous->isEnabled());
    EXPECT_EQ(label->text(), "Page 1");
    host.save("quote_list_page");

    // A row of an asset that is no longer live opens nothing.
    openRow(page, 1);
    EXPECT_EQ(dialog(), nullptr);

    QTest::mouseClick(next, Qt::LeftButton);
    // 150 quotes less the 100 of the first page leave 50.
    ASSERT_TRUE(showsData(page, 50));
    EXPECT_TRUE(previous->isEnabled());
    EXPECT_EQ(label->text(), "Page 2");
    QTest::mouseClick(next, Qt::LeftButton);
    auto* view = page->findChild<AsyncValueViewBase*>("quoteListView");
    ASSERT_TRUE(testing::serveEventsUntil([&] { return view->showing() == AsyncValueViewBase::Showing::empty; }));
    // Even on an empty page the next button stays enabled, since the page does not know where the
    // quotes end.
    EXPECT_TRUE(next->isEnabled());
    host.save("quote_list_page_empty");

    // A page once read stays as it was until refreshed, also when the table changed meanwhile.
    addQuote("late", apple.id, DateTime::utc(1990, 1, 1), "1", "manual");
    // The quote just added is the oldest, so it belongs at the end of this page, yet the earlier
    // result with 50 rows is shown.
    QTest::mouseClick(previous, Qt::LeftButton);
    ASSERT_TRUE(showsData(page, 50));
    QTest::mouseClick(page->findChild<QToolButton*>("quoteRefresh"), Qt::LeftButton);
    // After the refresh the page is read anew: 151 quotes less 100 make 51.
    ASSERT_TRUE(showsData(page, 51));
}

TEST_F(QuoteListPageTest, EditingASyncedQuoteWestOfUtcKeepsItsStoredDay) {
    const DateTime synced = DateTime::utc(2024, 1, 31);
    addQuote("y1", apple.id, synced, "185.5", "YAHOO");
    QuoteListPage* page = openPage();
    ASSERT_TRUE(showsData(page, 1));
    ASSERT_TRUE(firstRowKnown(page));
    openRow(page, 0);
    ASSERT_NE(dialog(), nullptr);
    // An existing quote cannot be moved to another asset, but it can be deleted.
    EXPECT_FALSE(dialog()->findChild<QComboBox*>("quoteAsset")->isEnabled());
    EXPECT_NE(dialog()->findChild<QPushButton*>("quoteDelete"), nullptr);
    EXPECT_EQ(dialog()->findChild<QLineEdit*>("quoteClose")->text(), "185.5");
    host.save("quote_edit_dialog");

    dialog()->findChild<QLineEdit*>("quoteClose")->setText("190");
    saveDialog();
    // Waits for the dialog to close and for the new price to be stored, as both happen after the
    // click.
    ASSERT_TRUE(
        testing::serveEventsUntil([&] { return dialog() == nullptr && stored("y1")->close == Decimal("190"); }));
    const auto row = stored("y1");
    // In this zone the stored UTC midnight of 31 January is 16:00 on 30 January. Saving with the
    // date untouched must write back the stored instant, not a midnight derived from the local
    // day.
    EXPECT_EQ(row->day.microsecondsSinceEpoch(), synced.microsecondsSinceEpoch());
    EXPECT_EQ(row->source, "YAHOO");
    EXPECT_EQ(allStored().size(), 1u);
    // The page is read again.
    ASSERT_TRUE(testing::serveEventsUntil([&] {
        const auto rows = shownRows(page);
        return rows.size() == 1 && rows[0].second.contains("190 USD");
    }));

    // Picking another date moves the same row to the local midnight of that date.
    openRow(page, 0);
    dialog()->findChild<QPushButton*>("quoteDay")->click();
    auto* calendar = host.findChild<QCalendarWidget*>("quoteDayPicker");
    ASSERT_NE(calendar, nullptr);
    // Emitting the signal stands in for the user choosing a date in the calendar.
    emit calendar->activated(QDate(2024, 2, 5));
    test::drainEvents();
    saveDialog();
    ASSERT_TRUE(testing::serveEventsUntil([&] { return dialog() == nullptr; }));
    // Local midnight of 5 February is 08:00 UTC in this zone, so a picked date is stored
    // differently from a synced one.
    EXPECT_EQ(stored("y1")->day, DateTime::local(2024, 2, 5));
    // Still one row: the quote was moved, not copied to the new day.
    EXPECT_EQ(allStored().size(), 1u);
}

TEST_F(QuoteListPageTest, AddingValidatesRevivesADeletedDayAndDeletingSoftDeletes) {
    QuoteListPage* page = openPage();
    auto* view = page->findChild<AsyncValueViewBase*>("quoteListView");
    ASSERT_TRUE(testing::serveEventsUntil([&] { return view->showing() == AsyncValueViewBase::Showing::empty; }));
    host.save("quote_list_page_no_quotes");

    QTest::mouseClick(page->findChild<QPushButton*>("quoteAddButton"), Qt::LeftButton);
    test::drainEvents();
    ASSERT_NE(dialog(), nullptr);
    // A new quote starts with USD, the currency of the only live asset, and with the source
    // manual; there is nothing to delete yet.
    EXPECT_EQ(dialog()->findChild<QLineEdit*>("quoteCurrency")->text(), "USD");
    EXPECT_EQ(dialog()->findChild<QLineEdit*>("quoteSource")->text(), "manual");
    EXPECT_EQ(dialog()->findChild<QPushButton*>("quoteDelete"), nullptr);
    dialog()->findChild<QPushButton*>("quoteDay")->click();
    emit host.findChild<QCalendarWidget*>("quoteDayPicker")->activated(QDate(2024, 2, 1));
    test::drainEvents();
    host.save("quote_add_dialog");

    // Missing, non-numeric, zero and negative prices are refused, and so is a currency of blanks
    // only, with the same message for all.
    struct Bad {
        const char* close;
        const char* currency;
    } bad[] = {{"", "USD"}, {"abc", "USD"}, {"0", "USD"}, {"-1", "USD"}, {"5", "  "}};
    for (const auto& b : bad) {
        dialog()->findChild<QLineEdit*>("quoteClose")->setText(b.close);
        dialog()->findChild<QLineEdit*>("quoteCurrency")->setText(b.currency);
        saveDialog();
        test::drainEvents();
        ASSERT_NE(host.messenger()->current(), nullptr) << b.close;
        EXPECT_EQ(host.messenger()->current()->findChild<QLabel*>()->text(), "Enter a valid number.") << b.close;
        // Clears the message so that the next case cannot pass on the one left by this case.
        host.messenger()->hideCurrent();
        // A refused save keeps the dialog open with the input still in it.
        EXPECT_NE(dialog(), nullptr);
    }
    EXPECT_TRUE(allStored().empty());

    // The day was deleted before: adding it again brings that row back under its id.
    addQuote("dead", apple.id, DateTime::local(2024, 2, 1), "3", "manual");
    // The row is written and deleted while the dialog is open. Its asset and its day, local
    // midnight of 1 February, match what the dialog is about to save.
    await(repo.deleteManualQuote("dead"));
    // The save has to normalise all three inputs: "1,234.5" becomes 1234.5, " usd " becomes USD,
    // and a blank source becomes manual.
    dialog()->findChild<QLineEdit*>("quoteClose")->setText("1,234.5");
    dialog()->findChild<QLineEdit*>("quoteCurrency")->setText(" usd ");
    dialog()->findChild<QLineEdit*>("quoteSource")->setText("  ");
    saveDialog();
    ASSERT_TRUE(testing::serveEventsUntil([&] { return dialog() == nullptr; }));
    auto rows = allStored();
    // One row under the old id shows that the deleted quote was revived rather than joined by a
    // second one.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, "dead");
    EXPECT_EQ(rows[0].deletedAt, std::nullopt);
    EXPECT_EQ(rows[0].close, Decimal("1234.5"));
    EXPECT_EQ(rows[0].currency, "USD");
    EXPECT_EQ(rows[0].source, "manual");
    // The page showed the empty state until now; the saved dialog made it read its quotes again.
    ASSERT_TRUE(showsData(page, 1));
    ASSERT_TRUE(firstRowKnown(page));
    openRow(page, 0);
    QTest::mouseClick(dialog()->findChild<QPushButton*>("quoteDelete"), Qt::LeftButton);
    ASSERT_TRUE(testing::serveEventsUntil([&] { return dialog() == nullptr; }));
    // Deleting only sets deletedAt; the row stays in the table.
    EXPECT_NE(stored("dead")->deletedAt, std::nullopt);
    // The newest outbox entry must record this deletion, so that it is passed on by sync.
    const auto last = await(
        database->run([](db::Executor& ex) { return ex.selectRows<SyncOutboxRecord>("ORDER BY rowid DESC LIMIT 1"); }));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].entityId, "dead");
    EXPECT_EQ(last[0].op, "delete");
    ASSERT_TRUE(testing::serveEventsUntil([&] { return view->showing() == AsyncValueViewBase::Showing::empty; }));
}

TEST_F(QuoteListPageTest, WithoutAssetsTheDialogOpensNothing) {
    host.setContent(new QWidget);
    host.show();
    // With an empty asset list there is nothing to choose from, so the future comes back already
    // finished with false, which callers treat as no change.
    auto done = showQuoteEditDialog(host.content(), {});
    ASSERT_TRUE(done.isFinished());
    EXPECT_FALSE(done.result());
    EXPECT_EQ(dialog(), nullptr);
}

}  // namespace
}  // namespace qv
