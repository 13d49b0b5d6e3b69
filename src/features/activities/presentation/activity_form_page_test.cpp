/*
 * Drives the activity page and its dialogs with simulated clicks and typing, then checks the
 * visible texts, the close results and the rows in a database file. The fixture gives the page a
 * container whose database is the same one its repositories use, so a test can prepare records
 * directly and read back what the form stored. Asset searches go to a backend with fixed answers.
 * Pages, dialogs and saves finish through the event loop, which is why most steps wait for a
 * condition before they check it. Some tests open the charges editor or the asset dialog directly,
 * without the page.
 */
#include "features/activities/presentation/activity_form_page.h"

#include "core/domain/account_type.h"
#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/exposure/feature_exposure.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/state_message.h"
#include "features/activities/presentation/activity_charges_editor.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/asset_repository.h"
#include "portfolio/presentation/asset_form_dialog.h"
#include "portfolio/presentation/asset_search_model.h"
#include "support/access_policies.h"
#include "support/database_fixture.h"
#include "support/dialog_probe.h"
#include "support/fake_clock.h"
#include "support/form_driving.h"
#include "support/ledger_repository_fixture.h"
#include "support/page_fixture.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QPointer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Answers every search with fixed hits and every price at once.
class InstantSearchBackend : public AssetSearchBackend {
public:
    // Calls done before it returns and gives the same four hits whatever the query is. The error
    // callback is left unused, so a search here cannot fail.
    void search(const std::string& query, std::function<void(std::vector<SearchResult>)> done,
                std::function<void(std::exception_ptr)>) override {
        // Kept so that a test can check which text the dialog really searched for.
        queries.push_back(query);
        std::vector<SearchResult> hits;
        for (const auto& [symbol, name, type, currency] :
             {std::tuple{"AAPL", "Apple Inc.", "equity", "USD"}, std::tuple{"AAPL.MX", "Apple Inc.", "equity", "MXN"},
              std::tuple{"APLE", "Apple Hospitality REIT", "equity", "USD"},
              std::tuple{"510300", "华泰柏瑞沪深300ETF", "fund", "CNY"}}) {
            SearchResult r;
            r.symbol = symbol;
            r.name = name;
            r.type = type;
            r.currency = currency;
            // Only the CNY hit gets the Shanghai label; the MXN hit gets NASDAQ like the USD ones.
            r.exchangeDisplay = std::string(currency) == "CNY" ? "上交所" : "NASDAQ";
            r.providerId = "YAHOO";
            r.nativeSymbol = symbol;
            hits.push_back(r);
        }
        done(hits);
    }
    void latest(const SearchResult& hit, std::function<void(std::optional<MarketQuote>)> done) override {
        // One hit has no quote on purpose: it produces the "No price" label that the asset form
        // test looks for.
        if (hit.symbol == "APLE") return done(std::nullopt);
        MarketQuote q;
        // AAPL and AAPL.MX get the same close of 189.84 and differ only in currency, so a price
        // alone does not show which of them was picked.
        q.close = Decimal(hit.symbol == "510300" ? "3.9871" : "189.84");
        q.currency = hit.currency.value_or("USD");
        q.source = "YAHOO";
        done(q);
    }
    std::vector<std::string> queries;
};

class ActivityFormPageTest : public test::PageTest, protected testing::FormDriving {
protected:
    ActivityFormPageTest() {
        // The database member is already open here, because members are initialised before the
        // constructor body runs. Showing every feature keeps the fields under test from being
        // hidden by the access policy.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            databaseStateProvider.overrideWithValue(database),
            accessPolicyProvider.overrideWith([](Ref&) { return testing::everyFeatureShownPolicy(); })});
    }

    std::unique_ptr<test::ThemedHost> makeHost(Brightness brightness = Brightness::light) {
        return hostOver(*container, brightness);
    }

    ActivityFormPage* open(test::ThemedHost& host, std::optional<std::string> id = std::nullopt) {
        auto* page = new ActivityFormPage(std::move(id), [this](ActivityFormResult r) { results.push_back(r); });
        // Must be set before the page opens, since the form takes the backend when it is made and
        // ignores a later one.
        page->setAssetSearchBackend(backend);
        return PageTest::open(host, page);
    }

    void addAccounts() {
        // The accounts use different currencies, so a test can see a label follow the chosen
        // account, as the counterpart dialog does with HKD.
        for (const auto& [id, name, currency] :
             {std::tuple{"ib", "Interactive Brokers", "USD"}, std::tuple{"hk", "Futu HK", "HKD"}}) {
            AccountInput in;
            in.id = id;
            in.name = name;
            in.type = AccountType::securities;
            in.currency = currency;
            in.costBasisMethod = CostBasisMethod::fifo;
            await(accounts.create(in));
        }
    }
    AssetRecord addAsset(const std::string& symbol, const std::string& name) {
        // Returns the stored record, whose id is the value the asset dropdown is set by.
        return await(assets.findOrCreate(testing::manualAssetRequest(symbol, name, "USD")));
    }

    static AppDialog* dialog(QWidget& host) { return test::openDialog(host); }

    // The order of these members matters. The directory must exist before the database opens its
    // file, and the database and clock before the repositories built from them. Destruction runs
    // in reverse, so the container goes first and the directory last.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("form.sqlite"));
    testing::FakeClock clock;
    AccountRepository accounts{*database, clock};
    ActivityRepository activities{*database, clock};
    AssetRepository assets{*database, clock};
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<InstantSearchBackend> backend = std::make_shared<InstantSearchBackend>();
    std::vector<ActivityFormResult> results;
};

TEST_F(ActivityFormPageTest, WithoutAccountsTheFormAsksForOne) {
    auto host = makeHost();
    // No account was added, so the page stops at its empty state and never makes a form.
    auto* page = open(*host);
    auto* empty = find<EmptyState>(page, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->title(), "Create an account first");
    host->save("activity_form_no_accounts");
}

TEST_F(ActivityFormPageTest, AnUnknownIdShowsTheErrorStateNotASpinner) {
    // Accounts are needed although the id is the subject: without them the page would show the
    // empty state before it looks at the read.
    addAccounts();
    results.clear();
    auto host = makeHost();
    // No record has this id, so the read ends without an activity and the page has nothing to
    // edit.
    auto* page = open(*host, "missing");
    auto* error = find<ErrorState>(page, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), "An unexpected error occurred.");
}

TEST_F(ActivityFormPageTest, RecordsABuyWithTheComputedAmount) {
    addAccounts();
    const auto apple = addAsset("AAPL", "Apple Inc.");
    auto host = makeHost();
    auto* page = open(*host);
    auto* asset = find<LabelledDropdown>(page, "activityAsset");
    ASSERT_NE(asset, nullptr);
    // The assets arrive after the page opens. With one asset stored, the dropdown is complete at
    // two entries.
    ASSERT_TRUE(waitUntil([&] { return asset->count() == 2; }));
    // Nothing chosen: the field checks stop the save.
    QTest::mouseClick(page->findChild<QPushButton*>("activitySave"), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(page->findChild<QLabel*>("activityAssetError")->text(), "Select an asset.");
    EXPECT_EQ(page->findChild<FormTextField*>("activityQuantity")->errorText(), "Required");
    // The dropdown is set by the asset's id, not its symbol; the stored row is compared with the
    // same id below.
    choose(asset, QString::fromStdString(apple.id));
    type(page->findChild<FormTextField*>("activityQuantity"), "10");
    type(page->findChild<FormTextField*>("activityUnitPrice"), "189.84");
    type(page->findChild<FormTextField*>("activityFee"), "1");
    // The total is computed from the other fields: 10 × 189.84 = 1898.4, plus the fee of 1 gives
    // 1899.4.
    EXPECT_EQ(page->findChild<FormTextField*>("activityTotalAmount")->text(), "1899.4");
    host->save("activity_form_buy");
    QTest::mouseClick(page->findChild<QPushButton*>("activitySave"), Qt::LeftButton);
    // The save runs asynchronously, so the row may be read only after the close callback has
    // reported a result.
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results.front(), ActivityFormResult::saved);
    const auto rows = await(activities.getAll());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, "buy");
    // The stored amount includes the fee, just as the form showed it.
    EXPECT_EQ(rows[0].amount, Decimal("1899.4"));
    EXPECT_EQ(rows[0].assetId, apple.id);
    EXPECT_TRUE(rows[0].isUserModified);
}

TEST_F(ActivityFormPageTest, TransferAndDividendFormsInBothThemes) {
    addAccounts();
    addAsset("AAPL", "Apple Inc.");
    // Each theme gets a new host and page. Neither pass saves the activity, so both start from the
    // same stored rows.
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        auto host = makeHost(b);
        auto* page = open(*host);
        auto* typeDrop = find<LabelledDropdown>(page, "activityType");
        ASSERT_NE(typeDrop, nullptr);
        choose(typeDrop, "transfer_out");
        type(page->findChild<FormTextField*>("activityTotalAmount"), "500");
        EXPECT_TRUE(page->findChild<ListRow*>("activityPair")->isVisible());
        EXPECT_FALSE(page->findChild<QWidget*>("activity_split_factor")->isVisible());
        // The counterpart dialog proposes the opposite leg in the same account.
        QTest::mouseClick(page->findChild<ListRow*>("activityPair")->findChild<QToolButton*>("activityPairAction"),
                          Qt::LeftButton);
        AppDialog* counterpart = dialog(*host);
        ASSERT_NE(counterpart, nullptr);
        EXPECT_EQ(counterpart->findChild<ListRow*>("counterpartType")->title(), "Transfer in");
        EXPECT_EQ(counterpart->findChild<FormTextField*>("counterpartAmount")->text(), "500");
        auto* account = counterpart->findChild<LabelledDropdown*>("counterpartAccount");
        // The counterpart may go to another account; choosing the HKD one must change the currency
        // in the amount label.
        choose(account, "hk");
        EXPECT_EQ(counterpart->findChild<FormTextField*>("counterpartAmount")->label(), "Amount · HKD");
        host->save("counterpart_dialog");
        QTest::mouseClick(counterpart->findChild<QPushButton*>("counterpartSave"), Qt::LeftButton);
        // The QPointer becomes null if the dialog is deleted, so the wait accepts a deleted dialog
        // as well as a closed one and never touches a dead object.
        ASSERT_TRUE(waitUntil([&, shown = QPointer<AppDialog>(counterpart)] { return !shown || shown->isClosed(); }));
        // The page updates its row only after it gets the dialog's result, which can be later than
        // the closing itself.
        ASSERT_TRUE(waitUntil(
            [&] { return page->findChild<ListRow*>("activityPair")->subtitle().startsWith("Create counterpart leg"); }));
        page->findChild<QScrollArea*>()->ensureWidgetVisible(page->findChild<ListRow*>("activityPair"));
        host->save("activity_form_transfer");

        // Switching the type on the same page must hide the pair row again, even though a
        // counterpart was just entered.
        choose(typeDrop, "dividend");
        EXPECT_FALSE(page->findChild<ListRow*>("activityPair")->isVisible());
        EXPECT_FALSE(page->findChild<QWidget*>("activityQuantity")->isVisible());
        host->save("activity_form_dividend");
    }
}

TEST_F(ActivityFormPageTest, ChargesEditorReturnsItsLinesAndTheSaveChecksThem) {
    addAccounts();
    auto host = makeHost();
    auto* page = open(*host);
    auto* typeDrop = find<LabelledDropdown>(page, "activityType");
    ASSERT_NE(typeDrop, nullptr);
    choose(typeDrop, "deposit");
    type(page->findChild<FormTextField*>("activityTotalAmount"), "1000");
    // The fee of 5 is the sum the charge lines must reach: 2 for Commission plus 3 for Platform.
    type(page->findChild<FormTextField*>("activityFee"), "5");
    QTest::mouseClick(page->findChild<ListRow*>("activityCharges"), Qt::LeftButton);
    AppDialog* editor = dialog(*host);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->findChild<QLabel*>("chargesHint")->isVisible());
    for (int i = 0; i < 3; ++i) QTest::mouseClick(editor->findChild<QPushButton*>("chargesAdd"), Qt::LeftButton);
    // The pointers are taken before a row is removed. After the removal rows[1] must not be used
    // again, while rows[0] and rows[2] stay valid.
    auto rows = editor->findChildren<QWidget*>("chargeRow");
    ASSERT_EQ(rows.size(), 3);
    const auto fill = [](QWidget* row, const QString& label, const QString& amount) {
        type(row->findChild<FormTextField*>("chargeLabel"), label);
        type(row->findChild<FormTextField*>("chargeAmount"), amount);
    };
    fill(rows[0], "Commission", "2");
    fill(rows[1], "Middle", "9");
    fill(rows[2], "Platform", "3");
    // Removing the middle row shows that the editor drops the right line and that the row after it
    // keeps its text.
    QTest::mouseClick(rows[1]->findChild<QToolButton*>("chargeRemove"), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(rows[2]->findChild<FormTextField*>("chargeLabel")->text(), "Platform");
    host->save("activity_charges_editor");
    QTest::mouseClick(editor->findChild<QPushButton*>("chargesSave"), Qt::LeftButton);
    // The subtitle lists the remaining lines in order, so the removed "Middle 9" must not appear.
    ASSERT_TRUE(waitUntil(
        [&] { return page->findChild<ListRow*>("activityCharges")->subtitle() == "Commission 2 · Platform 3"; }));

    // Lines of 5 against a fee of 4: the save stops with the mismatch message.
    type(page->findChild<FormTextField*>("activityFee"), "4");
    QTest::mouseClick(page->findChild<QPushButton*>("activitySave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !snackbar(*host).isEmpty(); }));
    EXPECT_EQ(snackbar(*host), "Charge lines must add up to the fee and tax totals.");
    // The mismatch must stop the save before anything is written, not just show a message.
    EXPECT_TRUE(await(activities.getAll()).empty());
    type(page->findChild<FormTextField*>("activityFee"), "5");
    QTest::mouseClick(page->findChild<QPushButton*>("activitySave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    const auto stored = await(activities.getAll());
    ASSERT_EQ(stored.size(), 1u);
    // Both lines are read back from the activity's metadata: they were stored with the activity,
    // and the removed third line was not.
    EXPECT_EQ(ActivityChargeLine::listFromMetadata(stored[0].metadataJson).size(), 2u);
}

TEST_F(ActivityFormPageTest, ChargesEditorInDark) {
    auto host = makeHost(Brightness::dark);
    host->show();
    // Opened straight over the host with two given lines, so neither accounts nor a page are
    // needed.
    auto done = showActivityChargesEditor(host.get(), {{"fee", "Commission", Decimal("1.5")}, {"tax", "Stamp duty", Decimal("0.75")}});
    AppDialog* editor = dialog(*host);
    ASSERT_NE(editor, nullptr);
    host->save("activity_charges_editor");
    QTest::mouseClick(editor->findChild<QPushButton*>("chargesCancel"), Qt::LeftButton);
    // Cancelling must still finish the future, with a result that tests false; a caller waiting
    // for it would otherwise hang.
    ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }));
    EXPECT_FALSE(done.result());
}

TEST_F(ActivityFormPageTest, AssetFormListsHitsWithPricesAndSavesThePick) {
    addAccounts();
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        auto host = makeHost(b);
        host->show();
        // The dialog is opened directly, so the backend is passed as an argument rather than
        // through the page.
        auto done = showAssetFormDialog(host.get(), "USD", backend);
        AppDialog* form = dialog(*host);
        ASSERT_NE(form, nullptr);
        auto* symbol = form->findChild<FormTextField*>("assetSymbol");
        QTest::keyClicks(symbol->input(), "appl");
        ASSERT_TRUE(waitUntil([&] { return form->findChildren<ListRow*>("assetSearchHit").size() == 4; }, 3000));
        // Each of the four hits gets a price label, including the one without a quote.
        ASSERT_TRUE(waitUntil([&] { return form->findChildren<QLabel*>("assetHitPrice").size() == 4; }));
        QStringList prices;
        for (auto* label : form->findChildren<QLabel*>("assetHitPrice")) prices << label->text();
        EXPECT_TRUE(prices.contains("No price"));
        // Only the last query is compared, because searches for shorter pieces of the typed text
        // may have been recorded before it.
        EXPECT_EQ(backend->queries.back(), "appl");
        host->save("asset_form_search_hits");
        // The first hit is AAPL. Its name and price equal those of AAPL.MX, so the symbol checked
        // at the end is what tells the two apart.
        QTest::mouseClick(form->findChildren<ListRow*>("assetSearchHit").front(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return form->findChild<FormTextField*>("assetName")->text() == "Apple Inc."; }));
        EXPECT_EQ(form->findChild<FormTextField*>("assetCurrentPrice")->text(), "189.84");
        EXPECT_TRUE(form->findChild<QWidget*>("assetSelectedSummary")->isVisible());
        EXPECT_TRUE(form->findChild<SwitchRow*>("assetAutoQuote")->value());
        db::testing::settle(300);  // the switch slides
        host->save("asset_form_selected");
        QTest::mouseClick(form->findChild<QPushButton*>("assetSave"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }));
        // An empty result stops the test here, before the lines below dereference it.
        ASSERT_TRUE(done.result());
        EXPECT_EQ(done.result()->symbol, "AAPL");
        // With the automatic quote switch on, the pick is saved in market mode, and the provider
        // comes from the hit's providerId.
        EXPECT_EQ(done.result()->quoteMode, "market");
        EXPECT_EQ(done.result()->preferredProvider, "YAHOO");
    }
}

TEST_F(ActivityFormPageTest, AssetFormChecksItsFieldsOnSave) {
    auto host = makeHost();
    host->show();
    auto done = showAssetFormDialog(host.get(), "CHF", backend);
    AppDialog* form = dialog(*host);
    ASSERT_NE(form, nullptr);
    auto* currency = form->findChild<LabelledDropdown*>("assetQuoteCurrency");
    // The currency passed by the caller is preselected, so the checks below concern only the
    // symbol, name and price.
    EXPECT_EQ(currency->value(), "CHF");
    EXPECT_EQ(currency->count(), 12);
    // Symbol and name stay empty and the price is not a number, so one save must mark three fields
    // at once.
    type(form->findChild<FormTextField*>("assetCurrentPrice"), "abc");
    QTest::mouseClick(form->findChild<QPushButton*>("assetSave"), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(form->findChild<FormTextField*>("assetSymbol")->errorText(), "Enter a symbol.");
    EXPECT_EQ(form->findChild<FormTextField*>("assetName")->errorText(), "Enter a name.");
    EXPECT_EQ(form->findChild<FormTextField*>("assetCurrentPrice")->errorText(), "Enter a valid number.");
    // A rejected save leaves the dialog open with its future pending, so the user can correct the
    // fields.
    EXPECT_FALSE(done.isFinished());
}

TEST_F(ActivityFormPageTest, EditingClearsTheSettlementDateAndDeletesAfterConfirming) {
    addAccounts();
    ActivitySaveRequest r;
    r.accountId = "ib";
    r.activityDate = DateTime::local(2024, 6, 3);
    r.settlementDate = DateTime::local(2024, 6, 5);
    r.amount = Decimal(250);
    r.currency = "USD";
    r.type = ActivityType::deposit;
    // The activity is saved through the repository, which gives the page an existing id to edit.
    const std::string id = await(activities.save(r));
    auto host = makeHost();
    auto* page = open(*host, id);
    auto* settlement = find<ListRow>(page, "activitySettlementDate");
    ASSERT_NE(settlement, nullptr);
    EXPECT_EQ(settlement->subtitle(), "2024-06-05");
    QTest::mouseClick(settlement->findChild<QToolButton*>("activitySettlementClear"), Qt::LeftButton);
    // Clearing changes the form at once, but the stored date goes only with the save that follows.
    EXPECT_EQ(settlement->subtitle(), "Optional");
    QTest::mouseClick(page->findChild<QPushButton*>("activitySave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    // Read again from the database, since the row on the page would look the same if the save had
    // kept the old date.
    EXPECT_FALSE((*await(activities.getById(id))).settlementDate);

    // The saved result from the first page must go, or the checks for no result and for a deletion
    // would see it.
    results.clear();
    auto* again = open(*host, id);
    auto* remove = find<QToolButton>(again, "activityDelete");
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(remove, Qt::LeftButton);
    AppDialog* confirm = dialog(*host);
    ASSERT_NE(confirm, nullptr);
    // Declining the confirmation must neither close the page nor touch the record.
    confirm->done(false);
    test::drainEvents();
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(await(activities.getById(id)).has_value());
    // The same button must work again after a declined confirmation, and it opens a new dialog.
    QTest::mouseClick(remove, Qt::LeftButton);
    confirm = dialog(*host);
    ASSERT_NE(confirm, nullptr);
    // The confirm button is found by its visible text, so the test depends on the English wording.
    for (auto* button : confirm->findChildren<QPushButton*>())
        if (button->text() == "Confirm") QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results.front(), ActivityFormResult::deleted);
    EXPECT_FALSE(await(activities.getById(id)).has_value());
}

}  // namespace
}  // namespace qv
