// The account page over the app's own container and route table, with the projection pipeline computing
// real kernel results from the demonstration ledger.

#include "app/projection_overrides.h"
#include "app/router/app_router.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/domain/account_type.h"
#include "core/domain/activity_type.h"
#include "core/exposure/feature_exposure.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/data_table.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/list_row.h"
#include "features/accounts/presentation/account_detail_page.h"
#include "features/accounts/presentation/account_detail_tabs.h"
#include "features/limits/data/contribution_limit_repository.h"
#include "features/settings/data/test_data_service.h"
#include "kernel/portfolio_kernel.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/router/router.h"
#include "platform/router/router_view.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/account_input.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/presentation/widgets/holding_tile.h"
#include "support/access_policies.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/form_driving.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;

// Checks that the account page and the kernel agree on a ledger in a database file, both as seeded
// and after the page records a change. The fixture fills that file, then gives the same database
// object and fake clock to a provider container; a router shows pages in a window attached to that
// container. What a test writes therefore comes back through the container's providers. Results
// arrive asynchronously, so the tests poll with a time-out before reading widgets or figures. The
// container has to exist before a window is opened, and the window has to go before the router and
// container.
constexpr const char* kHkd = "seed-account-hkd";
constexpr const char* kUsd = "seed-account-usd";
constexpr const char* kCny = "seed-account-cny";

class AccountDetailKernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The seed must be finished before addPrices, which looks the demo assets up by symbol and
        // throws when one is missing.
        await(TestDataService(database, *clock).seed());
        addPrices();
        std::vector<ProviderOverride> overrides = projectionOverrides();
        // The container gets the fixture's own database object, so rows a test writes through a
        // repository are in the ledger the pages read.
        overrides.push_back(databaseStateProvider.overrideWithValue(database));
        overrides.push_back(accessPolicyProvider.overrideWith([](Ref&) { return testing::everyFeatureShownPolicy(); }));
        // The capture copies the shared_ptr, so the provider holds its own share of the clock. The
        // spelled-out return type converts it to a pointer to const Clock.
        overrides.push_back(clockProvider.overrideWith([c = clock](Ref&) -> std::shared_ptr<const Clock> { return c; }));
        // The route table opens on the dashboard, which keeps its layout in the preferences.
        overrides.push_back(preferencesServiceProvider.overrideWithValue(std::shared_ptr<PreferencesService>(
            PreferencesService::create(std::make_shared<InMemoryPreferencesStore>(), AppLogger("Quenval.test")))));
        // Built after the seed and the prices are in, so the first provider to read the database
        // finds the full ledger.
        app = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    void TearDown() override {
        // The window goes first because its view refers to the router and its scope to the
        // container. The router goes next, since its route-access callback reads the container.
        host.reset();
        router.reset();
        app.reset();
    }

    // Year-end prices of the demo assets and the rates of the two foreign currencies, so that the holdings
    // have values and the base-currency figures differ from the account-currency ones.
    void addPrices() {
        const DateTime day = DateTime::utc(2024, 12, 31);
        // Prices are text so that Decimal takes the written digits; 11.7 passed through a double
        // would not be exact.
        const std::pair<const char*, const char*> closes[] = {
            {"600519", "1524"}, {"000001", "11.7"}, {"510300", "3.93"},  {"AAPL", "250.4"}, {"MSFT", "421.5"},
            {"GOOGL", "189.3"}, {"00700", "416.6"}, {"09988", "82.5"},   {"00005", "76.3"}};
        // The callback captures locals by reference, which holds because await returns only after
        // the callback has run.
        await(database->run([&](db::Executor& ex) {
            const DateTime t = DateTime::utc(2024, 1, 1);
            for (const auto& [symbol, close] : closes) {
                const auto asset = ex.selectOne<AssetRecord>("WHERE symbol = ?", {std::string(symbol)});
                // Stops instead of skipping the symbol: a holding left without a price would show
                // up later as a wrong value or order, far from its cause.
                if (!asset) throw std::runtime_error(std::string("no demo asset ") + symbol);
                // The quote id is built from the symbol, as in "q-AAPL", and the currency is taken
                // from the asset row, so a close is in the currency its asset is quoted in.
                ex.insert(QuoteRecordsCompanion::insert("q-" + std::string(symbol), asset->id, day, Decimal(close),
                                                        asset->quoteCurrency, t));
            }
            // A rate is the USD value of one unit of the first currency: 98,300 HKD at 0.128 gives
            // 12,582.40 USD.
            for (const auto& [pair, rate] : {std::pair{"HKD/USD", "0.128"}, std::pair{"CNY/USD", "0.1375"}}) {
                // The pair may be there already (the seed makes those of its currencies).
                auto fx = ex.selectOne<AssetRecord>("WHERE symbol = ? AND instrument_type = 'fx'", {std::string(pair)});
                // The quote must point at the row that is really there, so an existing pair keeps
                // its id; otherwise the new one is "fx-HKD/USD" or "fx-CNY/USD".
                std::string id = fx ? fx->id : std::string("fx-") + pair;
                if (!fx) {
                    auto row = AssetRecordsCompanion::insert(id, pair, pair, "USD", t, t);
                    // Set apart because insert does not take it; without it the lookup above,
                    // which filters on 'fx', would not match this row.
                    row.instrumentType = std::string("fx");
                    ex.insert(row);
                }
                // Dated 2 January 2024, well before the closes of 31 December, so that a rate
                // already exists when those prices are converted.
                ex.insert(QuoteRecordsCompanion::insert(std::string("q-") + pair, id, DateTime::utc(2024, 1, 2),
                                                        Decimal(rate), "USD", t));
            }
        }));
    }

    // The app's route table in a themed window over the container.
    void openRouter(Brightness brightness = Brightness::light) {
        // The old window must go before the router is replaced, since its view still refers to the
        // old router. Pointers to pages of that window are dead from here on.
        host.reset();
        // The callback reads the provider whenever the router asks, so it needs the container to
        // outlive the router.
        router = std::make_unique<Router>(appRouterConfig([this] { return app->read(routeAccessProvider); }));
        host = std::make_unique<test::ThemedHost>(brightness, QStringLiteral("en"), QSize(1280, 820));
        // Attached before the view is added and shown, so that pages built inside the window can
        // find the container.
        ProviderScope::attach(host.get(), app.get());
        view = new RouterView(*router);
        host->setContent(view);
        host->show();
    }
    // The QPointer turns null when the view is destroyed, so this answers null instead of reading
    // a dead view.
    QWidget* current() const { return view ? view->currentPage() : nullptr; }
    template <class Page>
    Page* waitForPage() {
        Page* page = nullptr;
        // The cast is repeated on each poll, so the pointer ends null if the page shown at the
        // time-out is of another class; callers check for that.
        waitUntil([&] { return (page = qobject_cast<Page*>(current())) != nullptr; }, 10000);
        return page;
    }
    // Opens a fresh window for each call, which destroys the previous one; widgets found through
    // an earlier call must not be used afterwards.
    AccountDetailPage* openAccount(const std::string& id, Brightness brightness = Brightness::light) {
        openRouter(brightness);
        router->go("/accounts/" + id);
        auto* page = waitForPage<AccountDetailPage>();
        if (page) page->ensureBuilt();
        return page;
    }
    AppDialog* dialog() { return testing::waitForOpenDialog(*host); }
    static bool showing(QWidget* root, const char* name, AsyncValueViewBase::Showing state, int ms = 20000) {
        return waitUntil(
            [&] {
                // Looked up again on each poll, so a view that does not exist yet, or is replaced
                // while loading, is handled like one in the wrong state.
                auto* v = root->findChild<AsyncValueViewBase*>(name);
                return v && v->showing() == state;
            },
            ms);
    }
    // The current kernel result once one has the account's series.
    std::shared_ptr<const KernelResult> kernelResult(const std::function<bool(const KernelResult&)>& ready) {
        // After a time-out this holds the last result seen, even though `ready` refused it, and is
        // null only if no result ever came. A non-null return does not prove the condition, so
        // callers compare the figures again.
        std::shared_ptr<const KernelResult> result;
        waitUntil(
            [&] {
                const auto value = app->read(kernelResultProvider);
                // Loading, an error and a null result all keep the wait going, so `ready` is
                // called with a real result only.
                if (!value.isData() || !*value.valueOrNull()) return false;
                result = *value.valueOrNull();
                return ready(*result);
            },
            30000);
        return result;
    }
    // Gives the balance at the series' last point. A missing or empty series gives -1, which
    // equals none of the balances expected here, so the comparison fails without a null being
    // read.
    static Decimal lastCash(const KernelResult& result, const std::string& accountId) {
        const auto* series = result.accountSeries().find(accountId);
        return series && !series->points.empty() ? series->points.back().cashBalance : Decimal("-1");
    }
    // Renders without a keyboard focus ring left over from an earlier window.
    QString save(const QString& name) {
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        // Lets the repaint caused by the lost focus happen before the picture is taken.
        test::drainEvents();
        return host->save(name);
    }

    // Declared first so that the zone is set before the other members are built and restored after
    // they are gone; DateTime::local in the tests depends on it.
    testing::ScopedTimeZone zone{"Asia/Shanghai"};
    // Stands before the database because members are destroyed in reverse: the fixture lets go of
    // the file before its directory is removed.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("demo.sqlite"));
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>(systemClock().now());
    std::unique_ptr<ProviderContainer> app;
    std::unique_ptr<Router> router;
    std::unique_ptr<test::ThemedHost> host;
    QPointer<RouterView> view;
};

// From the accounts list into the HKD account: its tabs fill from the kernel result, and a cash adjustment
// made there (starting from the account's own HKD cash, not its value in the USD base) is what the next
// kernel result holds.
TEST_F(AccountDetailKernelTest, AccountOpenedFromTheListShowsTheKernelAndRecordsACashAdjustment) {
    openRouter();
    router->go("/settings/accounts");
    QWidget* accounts = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (accounts = current()) && accounts->objectName() == "AccountsPage"; }));
    ListRow* row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Rows are searched afresh on each poll because the list fills after the page appears; the
        // title picks the Hong Kong dollar account among the seeded ones.
        for (auto* r : accounts->findChildren<ListRow*>("accountRow"))
            if (r->title() == QStringLiteral("港币账户")) row = r;
        return row != nullptr;
    }));
    // A real click, not router->go, so the way from the list row to the account's route is tested
    // too.
    QTest::mouseClick(row, Qt::LeftButton);
    auto* page = waitForPage<AccountDetailPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->accountId(), kHkd);
    EXPECT_TRUE(waitUntil([&] { return page->appPage()->title() == QStringLiteral("港币账户"); }));

    // Holdings: one row per position of the account in the kernel's summary, largest value first.
    ASSERT_TRUE(showing(page, "accountHoldingsView", AsyncValueViewBase::Showing::data));
    const auto result = kernelResult([](const KernelResult& r) { return r.accountSeries().find(kHkd) != nullptr; });
    ASSERT_NE(result, nullptr);
    // 300,000 − 221,500 + 19,800 leaves 98,300, in the account's own currency.
    const Decimal hkdCash = lastCash(*result, kHkd);
    // 300,000 in, 60,000 + 37,500 + 124,000 spent, 800 + 19,000 back.
    EXPECT_EQ(hkdCash, Decimal("98300"));
    std::vector<std::string> symbols;
    auto* holdingRows = page->findChild<HoldingList*>("accountHoldingRows");
    ASSERT_NE(holdingRows, nullptr);
    for (const HoldingResult& h : holdingRows->holdings()) symbols.push_back(h.symbol);
    EXPECT_EQ(symbols, (std::vector<std::string>{"00005", "00700", "09988"}));
    // Cash has a row of its own and is not among the holdings compared above.
    EXPECT_NE(page->findChild<ListRow*>("accountCashRow"), nullptr);

    // Activities: the six demo activities, newest first.
    page->setCurrentTab(1);
    ASSERT_TRUE(showing(page, "accountActivitiesView", AsyncValueViewBase::Showing::data));
    AccountActivitiesModel* model = page->activitiesTab()->model();
    // Fatal on purpose: reading activity(5) below needs six rows.
    ASSERT_EQ(model->rowCount(), 6);
    EXPECT_EQ(model->activity(0).id, "seed-activity-hkd-06");
    EXPECT_EQ(model->activity(5).id, "seed-activity-hkd-01");

    // An activity opens in the activity form above the page; coming back shows the page again.
    emit page->activitiesTab()->table()->rowActivated(0);
    ASSERT_TRUE(waitUntil([&] { return current() && current()->objectName() == "ActivityFormPage"; }));
    EXPECT_EQ(router->currentLocation().toString(), "/transactions/seed-activity-hkd-06/edit");
    EXPECT_TRUE(router->showsTopLevel());
    router->pop();
    // Compares addresses: the very same page object has to come back, which keeps `page` valid for
    // the rest of the test.
    ASSERT_TRUE(waitUntil([&] { return current() == page; }));
    ASSERT_TRUE(showing(page, "accountActivitiesView", AsyncValueViewBase::Showing::data));
    // Fetched again so that the checks below do not rely on the tab having kept its earlier model.
    model = page->activitiesTab()->model();
    ASSERT_EQ(model->rowCount(), 6);

    // The cash dialog starts from 98,300 HKD; the base-currency figure (12,582.40 USD) would record a
    // wrong deposit for this account.
    page->findChild<QToolButton*>("accountDetailCash")->click();
    AppDialog* cash = dialog();
    ASSERT_NE(cash, nullptr);
    auto* target = cash->findChild<FormTextField*>("cashAdjustTarget");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->text(), "98300");
    // Selecting first makes the typed text replace 98300 instead of being inserted into it.
    target->input()->selectAll();
    // Typed with a thousands separator, so the field must read "100,000" as 100000.
    QTest::keyClicks(target->input(), "100,000");
    cash->findChild<QPushButton*>("cashAdjustSave")->click();
    // A closed dialog may be deleted at once or linger: a null QPointer covers the first case,
    // isClosed() the second. The raw pointer is not used after this.
    ASSERT_TRUE(waitUntil([&, shown = QPointer<AppDialog>(cash)] { return !shown || shown->isClosed(); }));

    // The list shows the deposit of the difference, and the next kernel result holds the typed balance.
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 7; }, 10000));
    const ActivityRecord& deposit = model->activity(0);
    EXPECT_EQ(deposit.type, "deposit");
    // 100,000 typed less the 98,300 held gives a deposit of 1,700.
    EXPECT_EQ(deposit.amount, std::optional<Decimal>(Decimal("1700")));
    EXPECT_EQ(deposit.currency, "HKD");
    // The result from before the deposit can still be current at first, so the wait is for the new
    // balance, not for just any result.
    const auto after = kernelResult([](const KernelResult& r) { return lastCash(r, kHkd) == Decimal("100000"); });
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(lastCash(*after, kHkd), Decimal("100000"));
}

// Each tab of an account with everything the page can show, and the two dialogs, in both themes.
TEST_F(AccountDetailKernelTest, ScreensOfEveryTabAndTheDialogs) {
    AccountInput in;
    in.name = "Savings";
    in.currency = "EUR";
    in.type = AccountType::cash;
    // Keeps the record for its id; the account gets no activities, which the empty-state pass
    // below relies on.
    const auto empty = await(AccountRepository(*database, *clock).create(in));
    // A run of negative cash, a contribution limit and a snapshot for the USD account.
    ActivityRepository activities(*database, *clock);
    // This withdrawal takes the USD account's cash below zero, which brings up the cash warning
    // awaited below.
    ActivitySaveRequest out;
    out.accountId = kUsd;
    out.activityDate = DateTime::local(2024, 11, 20);
    out.amount = Decimal("25000");
    out.currency = "USD";
    out.type = ActivityType::withdrawal;
    out.notes = "Down payment";
    await(activities.save(out));
    ContributionLimitRepository limits(*database, *clock);
    await(limits.save(kUsd, "USD", std::string("limit-ira"), Decimal("7000"), "IRA 2024", DateTime::local(2024, 12, 31),
                      DateTime::local(2024, 1, 1)));
    await(database->run([&](db::Executor& ex) {
        const DateTime t = DateTime::utc(2024, 6, 30);
        // The snapshot goes in before its position and balance, which refer to it as "snap-usd".
        ex.insert(HoldingsSnapshotRecordsCompanion::insert("snap-usd", kUsd, DateTime::local(2024, 6, 30), t));
        // Used below without a null check: addPrices has already looked AAPL up and would have
        // thrown.
        const auto apple = ex.selectOne<AssetRecord>("WHERE symbol = 'AAPL'");
        ex.insert(SnapshotPositionRecordsCompanion::insert("snap-usd-p1", "snap-usd", apple->id, Decimal("50"), "USD"));
        auto cash = SnapshotBalanceRecordsCompanion::insert("snap-usd-b1", "snap-usd", "cash", "USD", Decimal("18470"));
        cash.label = std::string("Settled cash");
        ex.insert(cash);
    }));

    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        auto* page = openAccount(kUsd, brightness);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(showing(page, "accountHoldingsView", AsyncValueViewBase::Showing::data));
        // The three cards depend on computed results and may exist while hidden, so finding them
        // is not enough; isVisibleTo checks that nothing below the page hides them.
        ASSERT_TRUE(waitUntil([&] {
            auto* p = page->findChild<QWidget*>("accountPerformanceCard");
            auto* w = page->findChild<QWidget*>("accountCashWarning");
            auto* l = page->findChild<QWidget*>("accountLimitsCard");
            return p && p->isVisibleTo(page) && w && w->isVisibleTo(page) && l && l->isVisibleTo(page);
        }, 30000));
        EXPECT_EQ(page->tabCount(), 3);
        EXPECT_FALSE(save("account_detail_page_holdings").isEmpty());
        page->setCurrentTab(1);
        ASSERT_TRUE(showing(page, "accountActivitiesView", AsyncValueViewBase::Showing::data));
        EXPECT_FALSE(save("account_detail_page_activities").isEmpty());
        page->setCurrentTab(2);
        ASSERT_TRUE(showing(page, "accountSnapshotsView", AsyncValueViewBase::Showing::data));
        // Opened so that the picture includes the position and the cash balance inside the
        // snapshot.
        if (auto* first = page->findChild<ExpandableRow*>("accountSnapshotRow")) first->setExpanded(true);
        EXPECT_FALSE(save("account_detail_page_snapshots").isEmpty());

        page->adjustCash();
        AppDialog* cash = dialog();
        ASSERT_NE(cash, nullptr);
        test::drainEvents();
        EXPECT_FALSE(save("cash_adjust_dialog").isEmpty());
        // Dismissed without the save button, so the dark pass starts from the same ledger as the
        // light one.
        cash->done(false);
    }

    // An account without activities: both lists empty.
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        auto* page = openAccount(empty.id, brightness);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(showing(page, "accountHoldingsView", AsyncValueViewBase::Showing::empty));
        // The summary may still be recomputed once after the writes above; render what it settles on.
        db::testing::settle(300);
        ASSERT_TRUE(showing(page, "accountHoldingsView", AsyncValueViewBase::Showing::empty));
        EXPECT_FALSE(save("account_detail_page_empty").isEmpty());
    }
    // A missing account: the accounts frame with the empty state.
    auto* missing = openAccount("no-such-account");
    // An unknown id still leads to the account page; that the account is missing shows only in the
    // view's state.
    ASSERT_NE(missing, nullptr);
    ASSERT_TRUE(showing(missing, "accountDetailView", AsyncValueViewBase::Showing::empty));
    EXPECT_EQ(missing->appPage()->title(), "Accounts");
    // The button is still in the widget tree, so the check is that it is hidden, not that it is
    // absent.
    EXPECT_FALSE(missing->findChild<QToolButton*>("accountDetailCash")->isVisibleTo(missing));
    EXPECT_FALSE(save("account_detail_page_not_found").isEmpty());
}

}  // namespace
}  // namespace qv
