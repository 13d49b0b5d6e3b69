/*
 * Drives the import page as a user would, against a real database file in a temporary directory,
 * with a fake file picker, a fixed clock and recorded navigation. A test adds accounts, calls
 * makeContainer, then makeHost, then open, and feeds CSV text through pick or dropFiles. Parsing,
 * previews and dialogs complete asynchronously, so results are checked after waitUntil has seen
 * the page settle. Many steps also save a screenshot, in light and dark where the test loops over
 * both. The last test shows the bottom bar alone, without a page.
 */
#include "features/import/presentation/import_page.h"

#include "core/database/tables/activity_records.h"
#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/exposure/feature_exposure.h"
#include "core/text/number_text.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/state_message.h"
#include "core/widgets/text_table_model.h"
#include "features/import/data/csv_parser.h"
#include "features/import/presentation/import_page_sections.h"
#include "platform/compute/kernel_executor_inline.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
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

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <filesystem>
#include <fstream>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;

// Hands out the file the test put in it, as the open panel would.
class ImportPageFakePicker : public CsvFilePicker {
public:
    // Empty until a test fills it, so a pick before that hands out no file.
    std::optional<PickedCsvFile> next;
    int calls = 0;
    QFuture<std::optional<PickedCsvFile>> pick() override {
        ++calls;
        // The future is already finished, so no dialog and no waiting are involved in the pick
        // itself.
        return QtFuture::makeReadyFuture(next);
    }
};

// Switches the experimental category on or off. The mapping card shows the effect: 11 fields are
// offered with it off and 24 with it on.
AccessPolicy importPagePolicy(bool advanced) {
    FeatureExposureState state;
    return AccessPolicy(state.copyWith(std::nullopt, state.overridesWith(FeatureCategory::experimental, advanced)));
}

// Seven columns, each of which the page maps by itself, hence the "7/11" and "7/24" expected
// below.
const char* const kImportPageHeader = "date,type,symbol,quantity,price,amount,currency\n";

// `valid` buy rows of AAPL in `currency`, then `missingQuantity` buys without a quantity.
std::string importPageCsv(int valid, int missingQuantity = 0, const char* currency = "USD") {
    // The day is i % 28 + 1, so it stays between 01 and 28 and starts over on row 29. For i = 8
    // the remainder is below 9 and a zero is put in front, giving "09"; for i = 9 the day is "10"
    // without one. Quantities count up from 1, the price is 10 and the amount stays empty.
    std::string csv = kImportPageHeader;
    for (int i = 0; i < valid; ++i)
        csv += "2024-05-" + std::string(i % 28 < 9 ? "0" : "") + intText(i % 28 + 1) + ",BUY,AAPL," +
               intText(i + 1) + ",10,," + currency + "\n";
    // Nothing stands between the symbol and the price of 20, so the quantity is empty. These rows
    // come after all valid ones, which fixes their row numbers: with 26 valid rows the first of
    // them is row 28, counting the header as row 1.
    for (int i = 0; i < missingQuantity; ++i) csv += "2024-04-02,BUY,MSFT,,20,," + std::string(currency) + "\n";
    return csv;
}

// Holds what the tests share. The database belongs to the fixture and not to a page, so everything
// written to it is still there when a test opens a second host.
class ImportPageTest : public ::testing::Test {
protected:
    // Must run before makeHost, which attaches the container to the host. The import service is
    // built on the fixture's own database, assets and clock, so the page and the test's direct
    // queries see the same data.
    void makeContainer(bool advanced = false) {
        auto service = std::shared_ptr<ActivityImportService>(
            new ActivityImportService(database, assets, std::make_shared<InlineKernelExecutor>(), clock));
        // Assigning here destroys an earlier container, so a host attached to that one has to be
        // gone first.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            databaseStateProvider.overrideWithValue(database),
            accessPolicyProvider.overrideWith([advanced](Ref&) { return importPagePolicy(advanced); }),
            csvFilePickerProvider.overrideWithValue(std::static_pointer_cast<CsvFilePicker>(picker)),
            activityImportServiceProvider.overrideWithValue(service),
        });
    }

    // The English locale is fixed because the tests compare literal texts; the size is fixed for
    // the screenshots.
    std::unique_ptr<test::ThemedHost> makeHost(Brightness brightness = Brightness::light) {
        auto host = std::make_unique<test::ThemedHost>(brightness, QStringLiteral("en"), QSize(1280, 820));
        ProviderScope::attach(host.get(), container.get());
        return host;
    }

    ImportPage* open(test::ThemedHost& host) {
        ImportPage::Navigation nav;
        nav.canPop = [] { return false; };
        // Records the target instead of navigating, so a test can compare the whole list of
        // visited routes.
        nav.go = [this](const std::string& to) { went.push_back(to); };
        auto* page = new ImportPage(std::move(nav));
        host.setContent(page);
        host.show();
        // Builds the page's content now, so that findChild works as soon as open returns.
        page->ensureBuilt();
        return page;
    }

    // Waits until the account is stored, so a page opened afterwards can read it.
    AccountRecord addAccount(const std::string& name, const std::string& currency) {
        AccountInput in;
        in.name = name;
        in.type = AccountType::securities;
        in.currency = currency;
        in.costBasisMethod = CostBasisMethod::fifo;
        return await(AccountRepository(*database, clock).create(in));
    }

    // Picks `csv` through the fake picker and waits for its parse and preview.
    void pick(ImportPage* page, const std::string& csv, const std::string& name = "trades.csv") {
        picker->next = PickedCsvFile{name, QByteArray::fromStdString(csv)};
        // The click reaches the zone's mouseReleaseEvent, and from there its onClick handler and
        // the fake picker. This covers the same path a user takes.
        QTest::mouseClick(page->findChild<ImportUploadZone*>(), Qt::LeftButton);
        // A failed ASSERT leaves only this helper, not the calling test, so the test goes on with
        // its own checks. Waiting for the page to be idle matters on a second pick, where a result
        // may already be present from the first file.
        ASSERT_TRUE(waitUntil([&] { return page->hasResult() && !page->isBusy(); }));
    }

    static bool sectionShown(ImportPage* page, const char* name) {
        auto* section = page->findChild<QWidget*>(name);
        // isVisibleTo asks whether the section would show if the page did, so a section scrolled
        // out of view still counts. A section that does not exist counts as not shown.
        return section && section->isVisibleTo(page);
    }
    // Scrolls the page so that the section starts at the top of the view.
    static void scrollTo(ImportPage* page, const char* section) {
        auto* scroll = page->findChild<ScrollColumn*>("importScroll");
        // Pending layout work has to finish first, or the position read below would be an outdated
        // one.
        test::drainEvents();
        QWidget* target = page->findChild<QWidget*>(section);
        // Maps the section's origin to the scrolled content, not to the viewport, so the result
        // does not depend on the current scroll position. The scroll bar limits the value to its
        // range, so a section near the end may stop below the top.
        scroll->verticalScrollBar()->setValue(target->mapTo(scroll->widget(), QPoint(0, 0)).y());
        test::drainEvents();
    }
    static AppDialog* dialog(test::ThemedHost& host) {
        // A closed dialog can still be a child of the host for a while, so closed ones are passed
        // over. The result is nullptr when none is open, which the tests also use to wait for
        // closing.
        for (auto* d : host.findChildren<AppDialog*>())
            if (!d->isClosed()) return d;
        return nullptr;
    }
    static QString snackbar(test::ThemedHost& host) { return test::snackbarText(host); }
    // Makes names such as "import_page_preview_dark", so the two theme runs do not overwrite each
    // other's pictures.
    static QString shot(const char* state, Brightness b) {
        return QStringLiteral("import_page_") + state + (b == Brightness::dark ? "_dark" : "_light");
    }
    std::vector<ActivityRecord> activities() {
        // Reads the table directly rather than through the page, leaving out rows marked as
        // deleted.
        return await(
            database->run([](db::Executor& ex) { return ex.selectRows<ActivityRecord>("WHERE deleted_at IS NULL"); }));
    }

    // Members are built in this order and destroyed in reverse, and several depend on earlier
    // ones: the database file lies in dir, and the asset repository is given the database and the
    // clock. The container comes after them and so goes first.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("ledger.sqlite"));
    // 04:00 UTC is noon on 10 January 2025 in the time zone set above, far from a change of date
    // in either.
    testing::FakeClock clock{DateTime::utc(2025, 1, 10, 4)};
    std::shared_ptr<AssetRepository> assets = std::make_shared<AssetRepository>(*database, clock);
    std::shared_ptr<ImportPageFakePicker> picker = std::make_shared<ImportPageFakePicker>();
    std::unique_ptr<ProviderContainer> container;
    std::vector<std::string> went;
};

TEST_F(ImportPageTest, SectionsFollowTheFileInBothThemes) {
    addAccount("Brokerage", "USD");
    makeContainer();
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        // Each theme gets a new host and page. The row edit made at the end of the light run lives
        // in its page, so the dark run starts again with 26 valid rows.
        auto host = makeHost(b);
        auto* page = open(*host);
        ASSERT_TRUE(waitUntil([&] { return sectionShown(page, "importAccountSection"); }));
        // Before a file: the account, upload and format sections; nothing to import.
        EXPECT_TRUE(sectionShown(page, "importUploadSection"));
        EXPECT_TRUE(sectionShown(page, "importFormatSection"));
        EXPECT_FALSE(sectionShown(page, "importMappingSection"));
        EXPECT_FALSE(sectionShown(page, "importPreviewSection"));
        EXPECT_FALSE(sectionShown(page, "importIssuesSection"));
        auto* bar = page->findChild<ImportBottomBar*>();
        EXPECT_FALSE(bar->importButton()->isEnabled());
        EXPECT_EQ(bar->summaryText(), "");
        EXPECT_EQ(bar->importButton()->label(), "Import 0 activities");
        EXPECT_TRUE(page->findChild<QLabel*>("importFooterHint")->isVisibleTo(page));
        EXPECT_FALSE(page->appPage()->findChild<QWidget*>("importReviewAssets")->isVisibleTo(page));
        // An empty result from saveScreen fails the test, so the picture must have been written.
        EXPECT_FALSE(test::saveScreen(host.get(), shot("no_file", b)).isEmpty());

        // 35 rows, 9 of them buys without a quantity.
        pick(page, importPageCsv(26, 9));
        EXPECT_TRUE(sectionShown(page, "importMappingSection"));
        EXPECT_TRUE(sectionShown(page, "importPreviewSection"));
        EXPECT_TRUE(sectionShown(page, "importIssuesSection"));
        // Takes the first label found in the group, the one with the count of mapped fields: all
        // seven columns, of eleven fields.
        EXPECT_EQ(page->findChild<ImportMappingCard*>()->group()->findChild<QLabel*>()->text(), "7/11");
        EXPECT_EQ(page->findChild<ImportUploadZone*>()->fileText(), "trades.csv · 35 rows");
        EXPECT_EQ(page->findChild<QLabel*>("importPreviewSummary")->text(), "26 valid · 9 errors · 35 rows");
        // The asset counts arrive separately from the preview, so a page that is no longer busy
        // may still lack them.
        ASSERT_TRUE(waitUntil([&] { return page->stats().has_value(); }));
        EXPECT_EQ(page->findChild<QLabel*>("importPreviewCounts")->text(),
                  "New assets 1 · Reused 0 · Duplicates 0 · Errors 9");
        // The table shows the first 20 rows.
        TextTableModel* model = page->findChild<ImportPreviewCard*>()->model();
        ASSERT_EQ(model->rowCount(), 20);
        // Row numbers are those of the file, where the header is row 1, so the first data row is
        // 2.
        EXPECT_EQ(model->rows()[0][0].text, "2");
        EXPECT_EQ(model->rows()[0][1].text, "2024-05-01");
        EXPECT_EQ(model->rows()[0][3].text, "AAPL");
        EXPECT_EQ(model->rows()[0][7].text, "USD");
        // Eight issue lines, then the button for all nine.
        auto* issues = page->findChild<ImportIssueList*>();
        EXPECT_EQ(issues->lines().size(), 8);
        // The header and 26 valid rows take rows 1 to 27, so the first row without a quantity is
        // 28.
        EXPECT_EQ(issues->lines().front(), "Row 28: Quantity must be greater than zero.");
        EXPECT_TRUE(issues->showAll()->isVisibleTo(page));
        EXPECT_EQ(issues->showAll()->text(), "Show all 9 issues");
        EXPECT_EQ(bar->summaryText(), "26 valid · 9 errors · 35 rows");
        // The 26 valid rows do not enable the button while nine others have errors.
        EXPECT_FALSE(bar->importButton()->isEnabled());
        EXPECT_TRUE(page->appPage()->findChild<QWidget*>("importReviewAssets")->isVisibleTo(page));
        scrollTo(page, "importPreviewSection");
        EXPECT_FALSE(test::saveScreen(host.get(), shot("preview", b)).isEmpty());
        scrollTo(page, "importIssuesSection");
        EXPECT_FALSE(test::saveScreen(host.get(), shot("issues", b)).isEmpty());
        page->findChild<ImportMappingCard*>()->group()->setExpanded(true);
        scrollTo(page, "importMappingSection");
        EXPECT_FALSE(test::saveScreen(host.get(), shot("mapping", b)).isEmpty());

        // "Show all" lists every issue; "Edit row" opens the row editor, and a quantity makes the row valid.
        QTest::mouseClick(issues->showAll(), Qt::LeftButton);
        ASSERT_NE(dialog(*host), nullptr);
        auto* list = dialog(*host)->findChild<QListWidget*>("importIssuesList");
        ASSERT_EQ(list->count(), 9);
        EXPECT_FALSE(test::saveScreen(host.get(), shot("issues_dialog", b)).isEmpty());
        // The first entry is the issue of row 28, a buy without a quantity, whose date the editor
        // must then show.
        list->setCurrentRow(0);
        QTest::mouseClick(dialog(*host)->findChild<QPushButton*>("importIssuesEditRow"), Qt::LeftButton);
        // The edit dialog takes the place of the list dialog. Both conditions are tested because
        // there may be a moment with no dialog open, when dialog() returns nullptr.
        ASSERT_TRUE(
            waitUntil([&] { return dialog(*host) && dialog(*host)->findChild<QWidget*>("importRowEditDialog"); }));
        auto* quantity = dialog(*host)->findChild<FormTextField*>("importEditQuantity");
        EXPECT_EQ(dialog(*host)->findChild<FormTextField*>("importEditDate")->text(), "2024-04-02");
        quantity->setText("4");
        EXPECT_FALSE(test::saveScreen(host.get(), shot("row_edit", b)).isEmpty());
        QTest::mouseClick(dialog(*host)->findChild<QPushButton*>("importEditSave"), Qt::LeftButton);
        // One repaired row moves the count from 26 to 27 after the page has validated again.
        ASSERT_TRUE(waitUntil([&] { return page->outcome().validCount == 27 && !page->isBusy(); }));
        EXPECT_EQ(page->rowEdits().size(), 1u);
        EXPECT_EQ(issues->lines().size(), 8);
        EXPECT_FALSE(issues->showAll()->isVisibleTo(page));  // exactly eight entries: no button
        // Lets the editor finish closing before the host of this theme is destroyed.
        ASSERT_TRUE(waitUntil([&] { return dialog(*host) == nullptr; }));
    }
}

TEST_F(ImportPageTest, ImportConfirmsShowsTheResultAndGoesToTheTransactions) {
    // The second account, in another currency, gives the page a real choice to make for the file's
    // USD rows.
    addAccount("Euro", "EUR");
    const auto usd = addAccount("Brokerage", "USD");
    makeContainer();
    // Light runs first and imports, so in the dark run the same three rows are already in the
    // ledger; the button still has to count three.
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        auto host = makeHost(b);
        auto* page = open(*host);
        ASSERT_TRUE(waitUntil([&] { return sectionShown(page, "importAccountSection"); }));
        pick(page, importPageCsv(3));
        // The file's one currency chose the USD account.
        EXPECT_EQ(page->selectedAccountId(), std::optional<std::string>(usd.id));
        auto* bar = page->findChild<ImportBottomBar*>();
        ASSERT_TRUE(waitUntil([&] { return bar->importButton()->isEnabled(); }));
        EXPECT_EQ(bar->importButton()->label(), "Import 3 activities");
        EXPECT_FALSE(test::saveScreen(host.get(), shot("ready", b)).isEmpty());
        if (b == Brightness::dark) break;  // one import is enough; the dark run only draws the ready page

        QTest::mouseClick(bar->importButton(), Qt::LeftButton);
        ASSERT_NE(dialog(*host), nullptr);
        EXPECT_EQ(dialog(*host)->findChild<QLabel*>("confirmDialogMessage")->text(),
                  "Import 3 activities into Brokerage?");
        QTest::mouseClick(dialog(*host)->findChild<QPushButton*>("confirmDialogConfirm"), Qt::LeftButton);
        // Tells the result dialog apart from the confirmation, which may still be open when this
        // is first asked.
        auto resultShown = [&] { return dialog(*host) && dialog(*host)->findChild<QWidget*>("importResultDialog"); };
        // Accepts either state, because a quick import can be over before the first check and
        // isImporting would then not be seen.
        ASSERT_TRUE(waitUntil([&] { return page->isImporting() || resultShown(); }));
        if (page->isImporting()) {  // the commit may be done already on a fast machine
            // While the import runs its options must be locked, so the duplicates choice is
            // disabled and the button shows itself busy.
            EXPECT_FALSE(bar->duplicates()->isEnabled());
            EXPECT_TRUE(bar->importButton()->isBusy());
            EXPECT_FALSE(test::saveScreen(host.get(), shot("importing", b)).isEmpty());
        }
        ASSERT_TRUE(waitUntil([&] { return dialog(*host) && dialog(*host)->findChild<QWidget*>("importResultDialog"); },
                              20000));
        EXPECT_EQ(dialog(*host)->findChild<QLabel*>("importResultSummary")->text(),
                  "3 imported · 0 duplicates · 0 failed");
        // All three rows name the same symbol, so a single asset is created for them.
        EXPECT_EQ(dialog(*host)->findChild<QLabel*>("importResultAssets")->text(), "1 assets created");
        EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("import_page_result_light")).isEmpty());
        EXPECT_FALSE(page->isImporting());
        EXPECT_EQ(activities().size(), 3u);
        // Navigation waits for this button: the result dialog is shown first, and the route is
        // recorded once it is confirmed.
        QTest::mouseClick(dialog(*host)->findChild<QPushButton*>("importResultDone"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !went.empty(); }));
        EXPECT_EQ(went, std::vector<std::string>{"/transactions"});
    }
}

TEST_F(ImportPageTest, MismatchNoAccountsDropsAndTheAdvancedFields) {
    {
        // The first part runs in its own block with an empty ledger. The host is destroyed at the
        // closing brace, before makeContainer below replaces the container it is attached to.
        makeContainer();
        auto host = makeHost();
        auto* page = open(*host);
        // The empty state exists as soon as the page is built and is only shown later, so it can
        // be looked up once and waited for.
        auto* empty = page->findChild<QWidget*>("importNoAccounts");
        ASSERT_TRUE(waitUntil([&] { return empty->isVisible(); }));
        QTest::mouseClick(page->findChild<QPushButton*>("importAddAccount"), Qt::LeftButton);
        EXPECT_EQ(went, std::vector<std::string>{"/settings/accounts"});
        EXPECT_FALSE(test::saveScreen(host.get(), "import_page_no_accounts_light").isEmpty());
    }
    addAccount("Brokerage", "USD");
    makeContainer(true);
    auto host = makeHost();
    auto* page = open(*host);
    ASSERT_TRUE(waitUntil([&] { return sectionShown(page, "importAccountSection"); }));
    // No account holds HKD: the USD account stays, with the mismatch line, and nothing can be imported.
    pick(page, importPageCsv(2, 0, "HKD"));
    // The drop-down keeps the account id as item data; with one account, index 0 is that account.
    page->chooseAccount(page->findChild<ImportAccountSelector*>()->combo()->itemData(0).toString().toStdString());
    auto* selector = page->findChild<ImportAccountSelector*>();
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    EXPECT_EQ(selector->errorText(), "CSV currency HKD does not match account currency USD.");
    EXPECT_FALSE(page->findChild<ImportBottomBar*>()->importButton()->isEnabled());
    // With the advanced fields on, all 24 fields are offered.
    EXPECT_EQ(page->findChild<ImportMappingCard*>()->group()->findChild<QLabel*>()->text(), "7/24");
    EXPECT_FALSE(test::saveScreen(host.get(), "import_page_mismatch_light").isEmpty());

    // Drops: only a CSV or text file, only the first of several; a file over the limit is not loaded.
    page->dropFiles({QString::fromStdString(dir.file("book.xlsx"))});
    EXPECT_EQ(snackbar(*host), "CSV only");
    // The upper-case extension checks that the file type is matched without regard to case.
    const std::string second = dir.file("SECOND.CSV");
    { std::ofstream(second) << importPageCsv(5); }
    // The stream above is closed by the end of its block, so all five rows are on disk before the
    // page reads them. The spreadsheet in second place must be ignored without a message stopping
    // the first file.
    page->dropFiles({QString::fromStdString(second), QString::fromStdString(dir.file("book.xlsx"))});
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && page->outcome().totalRows == 5; }));
    EXPECT_EQ(page->findChild<ImportUploadZone*>()->fileText(), "SECOND.CSV · 5 rows");
    const std::string big = dir.file("big.csv");
    { std::ofstream(big) << kImportPageHeader; }
    // Stretches the header-only file to 10 bytes over the limit without building that much text in
    // memory.
    std::filesystem::resize_file(big, CsvParser::kMaxBytes + 10);
    page->dropFiles({QString::fromStdString(big)});
    // The five rows of the file before are still in the outcome at first, so a total of 0 shows
    // that the new file has been handled.
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && page->outcome().totalRows == 0; }));
    EXPECT_EQ(page->findChild<ImportIssueList*>()->lines(), QStringList{"The file is too large (max 20 MB)."});
}

TEST_F(ImportPageTest, SettingsReparseOffTheUiThreadAndKeepTheEditOnlyOnItsRow) {
    addAccount("Brokerage", "USD");
    makeContainer();
    auto host = makeHost();
    auto* page = open(*host);
    ASSERT_TRUE(waitUntil([&] { return sectionShown(page, "importAccountSection"); }));
    // A large file: every settings change parses again on a worker; the UI thread never waits for it.
    pick(page, importPageCsv(20000, 1));
    EXPECT_EQ(page->outcome().totalRows, 20001);
    // With the header as row 1 and 20000 valid rows after it, the row without a quantity is 20002.
    page->editRow(20002);
    ASSERT_NE(dialog(*host), nullptr);
    dialog(*host)->findChild<FormTextField*>("importEditQuantity")->setText("3");
    QTest::mouseClick(dialog(*host)->findChild<QPushButton*>("importEditSave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && page->outcome().validCount == 20001; }, 20000));

    // A date format keeps the edit: the row still has the cells it was edited on.
    page->findChild<ExpandableRow*>("importParseSettings")->setExpanded(true);
    auto* formats = page->findChild<QComboBox*>("importDateFormatBox");
    const int ymd = formats->findData(int(CsvDateFormat::yearMonthDay));
    // setCurrentIndex does not emit activated, the signal sent for a user's choice, so the test
    // emits it by hand after moving the index.
    formats->setCurrentIndex(ymd);
    emit formats->activated(ymd);
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }, 20000));
    EXPECT_EQ(page->rowEdits().size(), 1u);
    EXPECT_EQ(page->outcome().validCount, 20001);

    // A keystroke in a skip field starts a parse on a worker and returns without its outcome: the page is still
    // busy when the handler is back. (The bound on the time is loose: a loaded machine must not fail it.)
    auto* skipBottom = page->findChild<QLineEdit*>("importSkipBottom");
    // Selecting the text first makes the typed digit replace the old value instead of being added
    // to it.
    skipBottom->selectAll();
    QElapsedTimer timer;
    timer.start();
    QTest::keyClicks(skipBottom, "1");
    EXPECT_LT(timer.elapsed(), 400) << "a keystroke waited for the parse";
    EXPECT_TRUE(page->isBusy());
    // The former outcome stays in place while the worker parses: 20001 rows until the new result
    // of 20000 arrives.
    EXPECT_EQ(page->outcome().totalRows, 20001);
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }, 20000));
    // The edited last row is skipped now, and its edit with it.
    EXPECT_EQ(page->outcome().totalRows, 20000);
    EXPECT_TRUE(page->rowEdits().empty());
    // The skipped row was valid only through its edit; the 20000 rows left are valid without one.
    EXPECT_EQ(page->outcome().validCount, 20000);

    // Letters cannot be typed into a skip field; a preset resets both to 0.
    QTest::keyClicks(skipBottom, "x");
    EXPECT_EQ(skipBottom->text(), "1");
    page->changePreset(CsvFormatPreset::futu);
    EXPECT_EQ(skipBottom->text(), "0");
    EXPECT_FALSE(page->findChild<QLabel*>("importFooterHint")->isVisibleTo(page));
    // Lets the parse started by the preset finish before the page is destroyed.
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }, 20000));
}

TEST_F(ImportPageTest, TemplatesAreSavedRecommendedAndCheckedAgainstTheColumns) {
    const auto usd = addAccount("Brokerage", "USD");
    makeContainer();
    auto host = makeHost();
    auto* page = open(*host);
    ASSERT_TRUE(waitUntil([&] { return sectionShown(page, "importAccountSection"); }));
    pick(page, importPageCsv(3));
    // Column 2 is the symbol, which would hardly be taken for notes by itself. Finding it there
    // again later shows that the mapping came from the template.
    page->changeMapping(ActivityField::notes, 2);
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));

    // Saved under the file's name for the chosen account.
    QTest::mouseClick(page->findChild<QToolButton*>("importSaveTemplate"), Qt::LeftButton);
    ASSERT_NE(dialog(*host), nullptr);
    auto* name = dialog(*host)->findChild<FormTextField*>("importTemplateName");
    EXPECT_EQ(name->text(), "trades.csv");
    // The spaces around the name must be gone when the template appears in the drop-down as
    // "Broker".
    name->setText("  Broker  ");
    QTest::mouseClick(dialog(*host)->findChild<QPushButton*>("importTemplateSave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return snackbar(*host) == "Template saved."; }));
    auto* box = page->findChild<ImportTemplatePicker*>()->combo();
    // The snackbar and the refreshed list are separate events, so the entry needs a wait of its
    // own.
    ASSERT_TRUE(waitUntil([&] { return box->count() == 1; }));
    EXPECT_EQ(box->itemText(0), "Broker");

    // Choosing the account offers its template; confirming applies its settings and mapping.
    page->changePreset(CsvFormatPreset::tiger);
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    // The account is already the chosen one; choosing it again is what brings up the offer.
    page->chooseAccount(usd.id);
    ASSERT_NE(dialog(*host), nullptr);
    EXPECT_EQ(dialog(*host)->findChild<QLabel*>("confirmDialogMessage")->text(),
              QString::fromUtf8("Apply template “Broker”? This replaces the current column mapping."));
    QTest::mouseClick(dialog(*host)->findChild<QPushButton*>("confirmDialogConfirm"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->config().preset == CsvFormatPreset::custom && !page->isBusy(); }));
    EXPECT_EQ(page->outcome().result->mapping[ActivityField::notes], std::optional<int>(2));

    // A file with other columns asks first; declining changes nothing.
    pick(page, "when,what,ccy\n2024-01-02,DEPOSIT,USD\n", "other.csv");
    // A preset that differs from the template's makes it visible whether declining has left the
    // settings alone.
    page->changePreset(CsvFormatPreset::futu);
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    box->setCurrentIndex(0);
    emit box->activated(0);
    ASSERT_NE(dialog(*host), nullptr);
    EXPECT_EQ(dialog(*host)->findChild<QLabel*>("confirmDialogMessage")->text(),
              "The template was saved with different columns. Applying may mis-map fields. Continue?");
    QTest::mouseClick(dialog(*host)->findChild<QPushButton*>("confirmDialogCancel"), Qt::LeftButton);
    // Gives a wrongly applied template the chance to take effect before the preset is checked.
    test::drainEvents();
    EXPECT_EQ(page->config().preset, CsvFormatPreset::futu);

    // The asset review lists each symbol of the valid rows.
    page->changePreset(CsvFormatPreset::auto_);
    pick(page, importPageCsv(2));
    ASSERT_EQ(page->outcome().validCount, 2);
    QTest::mouseClick(page->appPage()->findChild<QToolButton*>("importReviewAssets"), Qt::LeftButton);
    ASSERT_NE(dialog(*host), nullptr);
    // The object name of each choice joins the symbol and the currency with a bar, so one symbol
    // in two currencies would give two choices.
    auto* choice = dialog(*host)->findChild<QWidget*>("importAssetChoice_AAPL|USD");
    ASSERT_NE(choice, nullptr);
    EXPECT_FALSE(test::saveScreen(host.get(), "import_page_asset_review_light").isEmpty());
    QTest::mouseClick(dialog(*host)->findChild<QPushButton*>("importAssetsSave"), Qt::LeftButton);
    test::drainEvents();
    // Saving the review without changing a choice must not record an override.
    EXPECT_TRUE(page->assetOverrides().empty());
}

TEST_F(ImportPageTest, AccountsThatCannotBeReadShowTheErrorWithRetry) {
    addAccount("Brokerage", "USD");
    // Renaming the table makes the query for accounts fail while keeping its rows, so the same
    // account can come back later.
    await(
        database->run([](db::Executor& ex) { ex.execute("ALTER TABLE account_records RENAME TO account_records_x"); }));
    makeContainer();
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        auto host = makeHost(b);
        auto* page = open(*host);
        auto* error = page->findChild<ErrorState*>("importAccountsError");
        ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
        ASSERT_NE(error->action(), nullptr);
        EXPECT_FALSE(test::saveScreen(host.get(), shot("error", b)).isEmpty());
    }
    await(
        database->run([](db::Executor& ex) { ex.execute("ALTER TABLE account_records_x RENAME TO account_records"); }));
    // The table is back, yet a new page still shows the error: the container is the same one and
    // holds on to the failed read until a retry.
    auto host = makeHost();
    auto* page = open(*host);
    auto* error = page->findChild<ErrorState*>("importAccountsError");
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
    // The retry reads the accounts again, and now the account section replaces the error.
    QTest::mouseClick(error->action(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sectionShown(page, "importAccountSection"); }));
}

// No account and no file are needed here, since the bar draws whatever state display is given.
TEST_F(ImportPageTest, TheBottomBarStacksBelow520AndLocksWhileImporting) {
    makeContainer();
    auto host = makeHost();
    auto* bar = new ImportBottomBar;
    host->setContent(bar);
    host->show();
    ImportBottomBar::State state;
    state.valid = 3;
    state.total = 3;
    state.canImport = true;
    bar->display(state);
    // 519 and 520 are the two sides of the limit: stacked below 520, side by side from 520 on.
    bar->resize(519, bar->height());
    EXPECT_TRUE(bar->isStacked());
    bar->resize(520, bar->height());
    EXPECT_FALSE(bar->isStacked());
    EXPECT_EQ(bar->summaryText(), "3 valid · 0 errors · 3 rows");

    state.importing = true;
    // One of eight steps is 12.5 percent, which the bar must show rounded up as 13%.
    state.progress = ImportCommitProgress{ImportCommitPhase::writing, 1, 8, std::nullopt};
    bar->display(state);
    EXPECT_EQ(bar->progressText(), "Writing activities 13%");
    EXPECT_FALSE(bar->duplicates()->isEnabled());
    EXPECT_TRUE(bar->importButton()->isBusy());
    EXPECT_FALSE(bar->importButton()->isEnabled());
    // label() keeps the caption while the button is busy, whereas text(), the part that is drawn
    // as the button's text, is empty.
    EXPECT_EQ(bar->importButton()->label(), QString::fromUtf8("Importing…"));
    EXPECT_TRUE(bar->importButton()->text().isEmpty());
    // A total of 0 has to give 0% and not a division by zero. The message, when there is one,
    // takes the place of the phase name.
    state.progress = ImportCommitProgress{ImportCommitPhase::validating, 0, 0, std::string("kernel: lots")};
    bar->display(state);
    EXPECT_EQ(bar->progressText(), "kernel: lots 0%");
    // Back to the full width and the height the bar asks for, so the picture shows the unstacked
    // layout.
    bar->resize(1280, bar->sizeHint().height());
    EXPECT_FALSE(test::saveScreen(bar, "import_page_bottom_bar_importing_light").isEmpty());
}

}  // namespace
}  // namespace qv
