/*
 * Drives the import page with mouse clicks against a database file in a temporary directory; only
 * the file panel is replaced. A test loads the fake picker with its next result, clicks a pick
 * button and serves the event loop until the preview rows change, then checks the list, the commit
 * button and the table. The fixture stores one asset, AAPL in USD, before the page opens, so a
 * line with another symbol finds nothing to match.
 */
#include "features/quotes/presentation/quote_import_page.h"

#include "core/database/app_database.h"
#include "core/database/tables/quote_records.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/state_message.h"
#include "platform/channels/csv_file_picker.h"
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

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;

class FakePicker : public CsvFilePicker {
public:
    // The failure travels inside the returned future instead of being thrown from the call, so the
    // page meets it where it handles the finished pick.
    QFuture<std::optional<PickedCsvFile>> pick() override {
        if (fail)
            return QtFuture::makeExceptionalFuture<std::optional<PickedCsvFile>>(
                std::make_exception_ptr(std::runtime_error("panel failed")));
        return readyFuture(next);
    }
    std::optional<PickedCsvFile> next;
    bool fail = false;
};

class QuoteImportPageTest : public test::PageTest {
protected:
    // The container is attached to the host before the page opens, so the page's first build
    // already finds the overridden database and picker.
    QuoteImportPageTest() {
        ProviderScope::attach(&host, &container);
        await(repo.findOrCreate(testing::marketAssetRequest("Apple", "AAPL", "USD")));
        page = PageTest::open(host, new QuoteImportPage);
    }
    std::vector<QuoteRecord> rows() {
        return await(database->run([](db::Executor& ex) { return ex.selectRows<QuoteRecord>("ORDER BY rowid"); }));
    }
    // Clicks the app-bar pick button once the previous pick has finished.
    void pick() {
        auto* button = page->findChild<QToolButton*>("quoteImportPickFile");
        // The button is disabled while a pick runs and would ignore the click, so clicking too
        // early would pick nothing.
        ASSERT_TRUE(testing::serveEventsUntil([&] { return button->isEnabled(); }));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Gives an empty string while no snackbar shows, which lets a test wait for a message with
    // isEmpty().
    QString snack() {
        auto* bar = host.messenger()->current();
        return bar ? bar->findChild<QLabel*>()->text() : QString();
    }

    // Members are built in this order and destroyed in reverse: the directory must exist before
    // the database file is opened in it, the database and picker before the container that hands
    // them out, and the host goes before all of them.
    testing::ScopedTimeZone tz{"America/Los_Angeles"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("import.sqlite"));
    // Shared with the container, so a test can change next and fail after the page is open.
    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
    ProviderContainer container{{databaseStateProvider.overrideWithValue(database),
                                 csvFilePickerProvider.overrideWithValue(std::shared_ptr<CsvFilePicker>(picker))}};
    testing::FakeClock clock{DateTime::utc(2024, 3, 5, 12)};
    AssetRepository repo{*database, clock};
    test::ThemedHost host{Brightness::light, QStringLiteral("en"), QSize(720, 520)};
    QuoteImportPage* page = nullptr;
};

TEST_F(QuoteImportPageTest, PickPreviewAndCommit) {
    auto* empty = page->findChild<EmptyState*>("quoteImportEmpty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->message(), "CSV columns: symbol,date,close,currency,source");
    host.save("quote_import_page_empty");

    // Cancelling the panel changes nothing.
    QTest::mouseClick(page->findChild<QPushButton*>("quoteImportEmptyPick"), Qt::LeftButton);
    // next is still unset here, so the fake answers with no file, just as a cancelled panel does.
    test::drainEvents();
    EXPECT_TRUE(page->rows().empty());

    // Of the four lines below the header, the first two can be written, the second with a quoted
    // thousands separator and an empty currency. The third has its date in another order and the
    // fourth names a symbol that is not stored, which leaves the 2 in "Import 2".
    picker->next = PickedCsvFile{"quotes-2024.csv",
                                 "symbol,date,close\nAAPL,2024-01-31,185.5\nAAPL,2024-02-01,\"1,234.50\",,broker\n"
                                 "AAPL,31/01/2024,10\nZZZ,2024-01-31,1\n"};
    pick();
    ASSERT_TRUE(testing::serveEventsUntil([&] { return page->rows().size() == 4; }));
    auto* list = page->findChild<QListWidget*>("quoteImportRows");
    ASSERT_EQ(list->count(), 4);
    // The line itself gives neither currency nor source; the preview shows USD and import in their
    // place.
    EXPECT_EQ(list->item(0)->text(), "AAPL · 2024-01-31 · 185.5\nUSD · import · create");
    // A date that cannot be read shows as 1970-01-01, and the missing currency is left out of the
    // second line of text.
    EXPECT_EQ(list->item(2)->text(), "AAPL · 1970-01-01 · 10\nimport · invalid · 日期或价格无效");
    auto* commit = page->findChild<QPushButton*>("quoteImportCommit");
    EXPECT_EQ(commit->text(), "Import 2");
    EXPECT_TRUE(commit->isEnabled());
    EXPECT_EQ(page->findChild<QLabel*>("quoteImportFileName")->toolTip(), "quotes-2024.csv");
    host.save("quote_import_page_preview");

    QTest::mouseClick(commit, Qt::LeftButton);
    // A finished commit empties the preview, so that is the condition to wait for before reading
    // the table.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return page->rows().empty(); }));
    EXPECT_EQ(snack(), "Imported 2 quotes.");
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_TRUE(empty->isVisible());

    // A file with nothing to write offers no import.
    picker->next = PickedCsvFile{"again.csv", "AAPL,2024-01-31,185.5\nAAPL,bad,1\n"};
    pick();
    ASSERT_TRUE(testing::serveEventsUntil([&] { return page->rows().size() == 2; }));
    // The first line repeats a stored day and price and is skipped, the second has no valid date,
    // so the count is 0 and the button is disabled.
    EXPECT_EQ(page->rows()[0].status, QuoteImportStatus::skip);
    EXPECT_EQ(commit->text(), "Import 0");
    EXPECT_FALSE(commit->isEnabled());
}

TEST_F(QuoteImportPageTest, APickerFailureIsShownAndLeavesThePreview) {
    picker->next = PickedCsvFile{"a.csv", "AAPL,2024-01-31,185.5\n"};
    pick();
    ASSERT_TRUE(testing::serveEventsUntil([&] { return page->rows().size() == 1; }));
    picker->fail = true;
    pick();
    ASSERT_TRUE(testing::serveEventsUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), "panel failed");
    // The rows of the earlier file survive the failed pick.
    EXPECT_EQ(page->rows().size(), 1u);
    ASSERT_TRUE(
        testing::serveEventsUntil([&] { return page->findChild<QToolButton*>("quoteImportPickFile")->isEnabled(); }));
    // Picking and previewing write nothing; only a commit does.
    EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace qv
