/*
 * Checks the holdings page as a user meets it: a page is opened in a themed host over a provider
 * container, its widgets are found by type or object name, and their texts, row counts and effects
 * on the database are compared. One fixture feeds the page a fixed summary through provider
 * overrides, so layout, filtering and editing can be checked without the valuation pipeline. The
 * other writes extra rows beside a demo ledger and lets the real providers compute the figures. In
 * both, the rows are stored before the container is made, the container comes before the host, and
 * `page` is only good while its host lives.
 */
#include "features/portfolio/presentation/portfolio_home_page.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QTableView>
#include <QTest>
#include <QThreadPool>

#include <cstdlib>
#include <ctime>

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/formatting/finance_formatter.h"
#include "core/ids/sync_ids.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/forms/form_text_field.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/presentation/widgets/holding_tile.h"
#include "portfolio/presentation/widgets/projection_issues_provider.h"
#include "support/database_fixture.h"
#include "support/demo_ledger.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

namespace qv {
namespace {

// Takes the figures as text and derives the unrealized gain from them, so a row cannot contradict
// itself: the first demo row gets 27350.40 - 18450 = 8900.40, and a row worth 6105 that cost 7200
// gets -1095. `cost` is the cost of the whole position, not of one share. The currency is USD even
// for the Hong Kong rows, because the summary holds figures already converted to its base
// currency.
HoldingResult holding(const char* account, const char* asset, const char* symbol, const char* name, const char* qty,
                      const char* cost, const char* value, const char* day) {
    HoldingResult h;
    h.accountId = account;
    h.assetId = asset;
    h.symbol = symbol;
    h.name = name;
    h.currency = "USD";
    h.quantity = Decimal(qty);
    h.costBasis = Decimal(cost);
    h.marketValue = Decimal(value);
    h.unrealized = Decimal(value) - Decimal(cost);
    h.dayChange = Decimal(day);
    return h;
}

// An account of the summary, reported in USD.
AccountPortfolioResult summaryAccount(const char* id, const char* name, const char* cash,
                                      std::vector<HoldingResult> holdings) {
    AccountPortfolioResult a;
    // The id is not passed on to the holdings: they must have been made with this same account id.
    a.accountId = id;
    a.name = name;
    a.currency = "USD";
    a.cash = Decimal(cash);
    a.holdings = std::move(holdings);
    return a;
}

// Seven holdings in two accounts, five and two. The tests count on these numbers: seven rows or
// tiles in total, one table for each account, and a first Hong Kong row with a quantity of 200.
PortfolioSummary demoSummary() {
    PortfolioSummary s;
    s.baseCurrency = "USD";
    s.accounts = {
        summaryAccount("ibkr", "Interactive Brokers", "8420.55",
                       {holding("ibkr", "aapl", "AAPL", "Apple Inc.", "120", "18450", "27350.40", "312.00"),
                        holding("ibkr", "msft", "MSFT", "Microsoft Corporation", "45", "14200", "19012.50", "-88.20"),
                        holding("ibkr", "nvda", "NVDA", "NVIDIA Corporation", "80", "6400", "10960.00", "245.60"),
                        holding("ibkr", "voo", "VOO", "Vanguard S&P 500 ETF", "30", "12150", "15720.30", "41.10"),
                        holding("ibkr", "tsla", "TSLA", "Tesla, Inc.", "25", "7200", "6105.00", "-131.75")}),
        summaryAccount("hk", "Futu HK", "1250.10",
                       {holding("hk", "tcehy", "0700.HK", "Tencent Holdings", "200", "8300", "9840.25", "-64.30"),
                        holding("hk", "baba", "9988.HK", "Alibaba Group", "300", "3900", "3471.90", "22.80")}),
    };
    // The totals are summed from the rows, so a changed row needs no second edit here. As the rows
    // stand, cash is 9670.65, market value 92460.35, cost 70600 and unrealized 21860.35. The
    // dereferences need a market value and an unrealized gain on each holding, which holding()
    // sets.
    for (const auto& a : s.accounts) {
        s.cash += a.cash;
        for (const auto& h : a.holdings) {
            s.marketValue += *h.marketValue;
            s.costBasis += h.costBasis;
            s.unrealized += *h.unrealized;
        }
    }
    // Realized gain and income do not follow from open positions, so they are plain figures,
    // independent of the rows above.
    s.realized = Decimal("1840.00");
    s.income = Decimal("612.35");
    s.fxConverted = true;
    return s;
}

// The page over a fixed summary and no kernel result. The database is real, because the quick edit
// writes to it, and it holds the same accounts and assets that the overridden providers give the
// page.
class PortfolioHomePageTest : public test::PageTest {
protected:
    // GoogleTest runs this once, before the first fixture of the suite is constructed, so the
    // local time given to the fake clock below is already read as UTC.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        // The C library takes up a changed TZ reliably only after tzset().
        tzset();
    }
    // Fills the account and asset lists, stores them, and makes the container last, since the
    // container is given those lists.
    PortfolioHomePageTest() {
        const DateTime t0 = DateTime::utc(2024, 1, 1);
        AccountRecord ibkr;
        ibkr.id = "ibkr";
        ibkr.name = "Interactive Brokers";
        ibkr.type = "securities";
        ibkr.currency = "USD";
        // The tracking mode decides whether the page offers the quick edit: this account's rows
        // must not have it, those of the "holdings" account below must.
        ibkr.trackingMode = "transactions";
        // Starts as a copy, so the account type is shared and only what differs is set again.
        AccountRecord hk = ibkr;
        hk.id = "hk";
        hk.name = "Futu HK";
        hk.currency = "HKD";
        hk.trackingMode = "holdings";
        accounts = {ibkr, hk};
        // The order is id, symbol, instrument type, sector, country. The ids are the asset ids
        // used by demoSummary(), which is how a holding finds its asset's details.
        const std::vector<std::tuple<const char*, const char*, const char*, const char*, const char*>> rows = {
            {"aapl", "AAPL", "equity", "Technology", "US"},     {"msft", "MSFT", "equity", "Technology", "US"},
            {"nvda", "NVDA", "equity", "Semiconductors", "US"}, {"voo", "VOO", "etf", "", "US"},
            {"tsla", "TSLA", "equity", "Automotive", "US"},     {"tcehy", "0700.HK", "equity", "Technology", "CN"},
            {"baba", "9988.HK", "equity", "Consumer", "CN"}};
        for (const auto& [id, symbol, type, sector, country] : rows) {
            AssetRecord a;
            a.id = id;
            a.symbol = symbol;
            a.name = symbol;
            a.instrumentType = type;
            // The suffix chooses the quote currency: "0700.HK" gives HKD, a symbol without ".HK"
            // gives USD.
            a.quoteCurrency = std::string(symbol).ends_with(".HK") ? "HKD" : "USD";
            // Tests the first character, so an empty text leaves the sector unset instead of
            // storing an empty one.
            if (*sector) a.sector = sector;
            a.country = country;
            a.createdAt = t0;
            a.updatedAt = t0;
            assets.push_back(a);
        }
        await(database->run([&](db::Executor& ex) {
            // Loops over copies: the timestamps go into the stored rows, while the fixture's own
            // list stays as it was filled.
            for (auto a : accounts) {
                a.createdAt = t0;
                a.updatedAt = t0;
                ex.insertRow(a);
            }
            for (const auto& a : assets) ex.insertRow(a);
        }));
        makeContainer();
    }

    // Replaces the container with one that has the usual overrides plus `extra`. A host opened
    // earlier was given the former container, so it has to be gone before this is called again.
    void makeContainer(std::vector<ProviderOverride> extra = {}) {
        std::vector<ProviderOverride> overrides{
            databaseStateProvider.overrideWithValue(database),
            clockProvider.overrideWith([c = clock](Ref&) -> std::shared_ptr<const Clock> { return c; }),
            portfolioSummaryProvider.overrideWithValue(demoSummary()),
            kernelResultProvider.overrideWithValue(nullptr),
            assetsProvider.overrideWithValue(assets),
            allAccountsProvider.overrideWithValue(accounts),
        };
        for (auto& o : extra) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }

    // Opens a new page at the given size and sets `page` to it. The caller must keep the returned
    // host for as long as it uses `page`, which goes with the host.
    std::unique_ptr<test::ThemedHost> open(QSize size, Brightness brightness = Brightness::light,
                                           const QString& lang = QStringLiteral("en")) {
        auto host = hostOver(*container, brightness, lang, size);
        page = PageTest::open(*host, new PortfolioHomePage);
        // Lets events already queued run, so that the checks see a settled page.
        test::drainEvents();
        return host;
    }

    std::vector<AccountRecord> accounts;
    std::vector<AssetRecord> assets;
    // Must stay declared before `database`, whose initializer asks it for a path. Members are
    // destroyed in reverse order, so the fixture also drops its hold on the database before the
    // directory goes.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("home.sqlite"));
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>(DateTime::local(2024, 6, 5, 10));
    std::unique_ptr<ProviderContainer> container;
    PortfolioHomePage* page = nullptr;
};

TEST_F(PortfolioHomePageTest, WideShowsTablesNarrowShowsTilesInTheFirstFrame) {
    for (auto [brightness, lang] : std::vector<std::pair<Brightness, QString>>{
             {Brightness::light, "en"}, {Brightness::dark, "en"}, {Brightness::light, "zh"}, {Brightness::dark, "zh"}}) {
        // Keeps the saved screens of the four passes apart: light English gives "light", dark
        // Chinese gives "dark_zh".
        const QString suffix = QString(brightness == Brightness::light ? "light" : "dark") +
                               (lang == "en" ? QString() : "_" + lang);
        {
            // 1280 is above the 900 px limit, so tables are expected. The block ends this host's
            // life before the narrow one opens and `page` is pointed elsewhere.
            auto host = open(QSize(1280, 1400), brightness, lang);
            const auto tables = page->findChildren<QTableView*>("holdingsTable");
            ASSERT_EQ(tables.size(), 2u);  // one per account group, shown without waiting
            EXPECT_TRUE(page->findChildren<HoldingTile*>().isEmpty());
            // Five rows in one account and two in the other; the sum makes the check independent
            // of the order of the groups.
            EXPECT_EQ(tables[0]->model()->rowCount() + tables[1]->model()->rowCount(), 7);
            auto* coverage = page->findChild<QWidget*>("barCoverage")->findChild<QLabel*>("metricValue");
            EXPECT_EQ(coverage->text(), "100%");  // weights from the portfolio's value
            EXPECT_NE(page->findChild<QWidget*>("HoldingsTreemap"), nullptr);
            EXPECT_FALSE(test::saveScreen(host.get(), "portfolio_home_page_sample_wide_" + suffix).isEmpty());
        }
        {
            // 860 is under 900, so the same seven holdings must come as tiles and no table may be
            // left.
            auto host = open(QSize(860, 1400), brightness, lang);
            EXPECT_TRUE(page->findChildren<QTableView*>("holdingsTable").isEmpty());
            const auto tiles = page->findChildren<HoldingTile*>();
            EXPECT_EQ(tiles.size(), 7);
            EXPECT_FALSE(test::saveScreen(host.get(), "portfolio_home_page_sample_narrow_" + suffix).isEmpty());
        }
    }
}

// The projection's health card belongs to the developer's diagnostics: the home speaks of the
// projection only through the issues banner, and only when there are issues.
TEST_F(PortfolioHomePageTest, NoHealthCardAndTheIssuesBannerOnlyWithIssues) {
    ActivityIssue issue;
    issue.activityId = "act-1";
    issue.accountId = "ibkr";
    issue.message = "Sell of 5 AAPL exceeds the position";
    // The pass without issues shows that the banner is hidden, the second that one issue is enough
    // to bring it up.
    for (const auto& issues : {std::vector<ActivityIssue>{}, std::vector<ActivityIssue>{issue}}) {
        makeContainer({projectionIssuesProvider.overrideWithValue(issues)});
        auto host = open(QSize(1280, 1400));
        test::drainEvents();
        EXPECT_EQ(page->findChild<QWidget*>("ProjectionHealthCard"), nullptr);
        // isVisibleTo() asks whether a label would show if the page did, so a label that exists
        // but is hidden does not fail the check.
        for (auto* label : page->findChildren<QLabel*>())
            EXPECT_FALSE(label->isVisibleTo(page) && label->text().startsWith("Portfolio projection"))
                << label->text().toStdString();
        auto* banner = page->findChild<QWidget*>("ProjectionIssuesBanner");
        // The banner has to exist in both passes; only its visibility depends on the issues.
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(banner->isVisibleTo(page), !issues.empty());
        if (!issues.empty()) {
            bool shown = false;
            for (auto* label : banner->findChildren<ClampedLabel*>("projectionIssueMessage"))
                shown = shown || (label->isVisibleTo(page) && label->fullText() == "Sell of 5 AAPL exceeds the position");
            EXPECT_TRUE(shown);
            EXPECT_FALSE(test::saveScreen(host.get(), "portfolio_home_page_projection_issues_light").isEmpty());
        }
        // The host goes before the next pass replaces the container it was opened over, and the
        // pointer is cleared because the page went with it.
        host.reset();
        page = nullptr;
    }
}

TEST_F(PortfolioHomePageTest, FilterBarWritesTheViewStateAndSearchKeepsFocus) {
    auto host = open(QSize(1280, 1000));
    auto* search = page->findChild<QLineEdit*>("holdingsSearch");
    search->setFocus();
    QTest::keyClicks(search, "ap");
    test::drainEvents();
    EXPECT_TRUE(search->hasFocus());
    // Looked up again after the typing, because filtering changes the groups: nothing in the Hong
    // Kong account matches "ap", so its table is gone and one remains.
    const auto tables = page->findChildren<QTableView*>("holdingsTable");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0]->model()->rowCount(), 1);  // AAPL by symbol; "Apple" by name is the same row
}

// A large portfolio's figures come from a worker: a spinner before the first ones, and after that the
// holdings shown last stay until the new ones are there, the search field keeping its focus.
TEST_F(PortfolioHomePageTest, LargePortfolioFindsItsFiguresOnAWorker) {
    // Does by hand what open() does, since the limit has to be set before the first build and the
    // page must not be shown yet.
    auto host = hostOver(*container, Brightness::light, QStringLiteral("en"), QSize(1280, 1000));
    page = new PortfolioHomePage;
    // With a limit of 0 the seven holdings already count as too many for the first frame, so the
    // small demo summary takes the worker's path.
    page->setInlineHoldings(0);
    // The pool's threads held, so that the first build is seen before the figures come. Painting uses
    // the pool too: nothing is painted until they are let go.
    QSemaphore hold;
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // One blocking job for each thread the pool may run, so a job the page starts now has to wait
    // its turn.
    for (int i = 0; i < threads; ++i) pool->start([&hold] { hold.acquire(); });
    host->setContent(page);
    // Runs the first build without showing the page, and so without painting.
    page->ensureBuilt();
    // Both findings are taken while the pool is held and checked only after it is let go, so they
    // describe the page before its figures arrived.
    const bool spinner = page->findChild<QWidget*>("portfolioHomeLoading") != nullptr;
    const bool tables = !page->findChildren<QTableView*>("holdingsTable").isEmpty();
    // One permit for each blocked job. The jobs refer to `hold` on this stack, so they must be
    // released before the test can return.
    hold.release(threads);
    EXPECT_TRUE(spinner);
    EXPECT_FALSE(tables);
    host->show();
    ASSERT_TRUE(waitUntil([&] { return page->findChildren<QTableView*>("holdingsTable").size() == 2; }));
    test::drainEvents();  // the spinner is deleted on a later turn
    EXPECT_EQ(page->findChild<QWidget*>("portfolioHomeLoading"), nullptr);

    auto* search = page->findChild<QLineEdit*>("holdingsSearch");
    search->setFocus();
    QTest::keyClicks(search, "ap");
    test::drainEvents();
    // Holds whether or not the worker has finished by now: the page shows either the former tables
    // or the filtered one, but no spinner.
    EXPECT_EQ(page->findChild<QWidget*>("portfolioHomeLoading"), nullptr);
    EXPECT_FALSE(page->findChildren<QTableView*>("holdingsTable").isEmpty());
    // The former state has two tables, so one table with one row can only be the filtered result.
    ASSERT_TRUE(waitUntil([&] {
        const auto tables = page->findChildren<QTableView*>("holdingsTable");
        return tables.size() == 1 && tables[0]->model()->rowCount() == 1;
    }));
    // Checked after the new figures have replaced the old, the moment at which a rebuilt search
    // field would lose its focus and text.
    EXPECT_TRUE(search->hasFocus());
    EXPECT_EQ(search->text(), "ap");
}

TEST_F(PortfolioHomePageTest, QuickEditFromTheTableSavesTodaysSnapshot) {
    auto host = open(QSize(1280, 1000));
    // Column 0 holds the symbol, so the ".HK" ending tells the holdings-tracked account's table
    // from the other, whatever the order of the groups.
    QTableView* hkTable = nullptr;
    for (auto* t : page->findChildren<QTableView*>("holdingsTable"))
        if (t->model()->index(0, 0).data().toString().endsWith(".HK")) hkTable = t;
    ASSERT_NE(hkTable, nullptr);
    // The transactions-tracked account's rows offer no edit.
    for (auto* t : page->findChildren<QTableView*>("holdingsTable"))
        if (t != hkTable) {
            // Column 6 is the action column; a row that can be edited has a tooltip there, and one
            // that cannot gives a null value.
            EXPECT_TRUE(t->model()->index(0, 6).data(Qt::ToolTipRole).isNull());
        }
    const QModelIndex action = hkTable->model()->index(0, 6);
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // table itself.
    QTest::mouseClick(hkTable->viewport(), Qt::LeftButton, {}, hkTable->visualRect(action).center());
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = host->findChild<AppDialog*>();
        return dialog != nullptr;
    }));
    auto* quantity = dialog->findChild<FormTextField*>("quickEditQuantity");
    ASSERT_NE(quantity, nullptr);
    EXPECT_EQ(quantity->text(), "200");
    test::drainEvents();
    EXPECT_FALSE(test::saveScreen(host.get(), "holding_quick_edit_dialog_light").isEmpty());
    // The grouping comma is deliberate: the field must read "1,000" as 1000, not as 1.
    quantity->setText("1,000");
    // The field takes the cost of one share while the snapshot stores that of the whole position:
    // 1000 x 12.5 = 12500.
    dialog->findChild<FormTextField*>("quickEditAverageCost")->setText("12.5");
    // A closed dialog is deleted on a later turn of the event loop, which may come inside the wait.
    const QPointer<AppDialog> shown(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>("quickEditSave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !shown || shown->isClosed(); }));
    // Reads the result back from the database, not from the page. The fixture stored no snapshot,
    // so the one row expected was written by the dialog.
    const auto rows = await(database->run(
        [](db::Executor& ex) { return ex.selectRows<SnapshotPositionRecord>("WHERE asset_id = 'tcehy'"); }));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].quantity, Decimal("1000"));
    EXPECT_EQ(rows[0].costBasis, Decimal("12500"));
    // No kernel result here: the dialog had only the summary's base-currency figure, so the cost
    // typed over it is stored as a base-currency cost, not as one in the quote currency (HKD).
    EXPECT_EQ(rows[0].currency, "USD");
}

// The demo ledger through the real pipeline, with a holdings-tracked USD account beside its three
// that holds a Hong Kong stock (cost stated in HKD) and a US one.
class PortfolioHomeDemoTest : public test::PageTest {
protected:
    // Adds the fourth account to the ledger's database before the container exists, so the first
    // computation already includes it.
    PortfolioHomeDemoTest() {
        await(ledger.database->run([&](db::Executor& ex) {
            const DateTime t0 = DateTime::utc(2024, 1, 1);
            auto account = AccountRecordsCompanion::insert("demo-holdings", "Snapshot Broker", "securities", "USD", t0, t0);
            account.trackingMode = std::string("holdings");
            ex.insert(account);
            const DateTime day = DateTime::local(2025, 1, 2);
            // The id is made from the account and the day. The positions and the balance below
            // refer to it, so the snapshot itself is inserted first.
            const std::string id = SyncIds::holdingsSnapshot("demo-holdings", day);
            ex.insert(HoldingsSnapshotRecordsCompanion::insert(id, "demo-holdings", day, t0));
            auto tencent = SnapshotPositionRecordsCompanion::insert("demo-p1", id, assetId(ex, "00700"), Decimal("100"), "HKD");
            // The cost of all 100 shares in HKD, so 300 a share, the figure the quick edit test
            // looks for.
            tencent.costBasis = Decimal("30000");
            ex.insert(tencent);
            auto apple = SnapshotPositionRecordsCompanion::insert("demo-p2", id, assetId(ex, "AAPL"), Decimal("10"), "USD");
            apple.costBasis = Decimal("1850");
            ex.insert(apple);
            // The account's cash, which is the last 500 in the expected cash total.
            ex.insert(SnapshotBalanceRecordsCompanion::insert("demo-b1", id, "cash", "USD", Decimal("500")));
        }));
        container = std::make_unique<ProviderContainer>(ledger.overrides());
        // Keeps the kernel result the settled pipeline gives, so a test can tell a failed
        // computation from a wrong figure.
        result = ledger.settle(*container);
    }
    // The symbol must already be in the ledger, as the value found is dereferenced at once.
    static std::string assetId(db::Executor& ex, const char* symbol) {
        return ex.selectValue("SELECT id FROM asset_records WHERE symbol = ?", {std::string(symbol)})->toText();
    }
    // The latest close of an asset (or rate of a pair) as stored.
    Decimal close(const char* symbol) {
        // The lambda owns a copy of the symbol. Sorting by day from the newest and taking one row
        // gives the latest close, which is read as text and turned into a Decimal.
        return await(ledger.database->run([s = std::string(symbol)](db::Executor& ex) {
            return Decimal(ex.selectValue("SELECT q.close FROM quote_records q JOIN asset_records a ON a.id = q.asset_id "
                                          "WHERE a.symbol = ? ORDER BY q.day DESC LIMIT 1",
                                          {s})
                               ->toText());
        }));
    }
    std::unique_ptr<test::ThemedHost> open(QSize size, Brightness brightness = Brightness::light,
                                           const QString& lang = QStringLiteral("en")) {
        auto host = hostOver(*container, brightness, lang, size);
        page = PageTest::open(*host, new PortfolioHomePage);
        // The card comes with the summary, but the rows' tracking modes (which offer the quick edit) and
        // asset details come from streams the page starts only then: wait for those too, and for a
        // summary that is not being recomputed, so that the content checked is the page's last build.
        EXPECT_TRUE(waitUntil(
            [&] {
                return page->findChild<QWidget*>("PortfolioSummaryCard") != nullptr &&
                       container->read(allAccountsProvider).isData() && container->read(assetsProvider).isData() &&
                       container->read(portfolioSummaryProvider).isData();
            },
            30000));
        test::drainEvents();
        return host;
    }
    static QString suffixOf(Brightness brightness, const QString& lang) {
        return QString(brightness == Brightness::light ? "light" : "dark") + (lang == "en" ? QString() : "_" + lang);
    }

    // Declared first, so the zone is set before the ledger is made and before the constructor
    // works out local days, and is given up after the other members are gone.
    testing::ScopedTimeZone zone{"UTC"};
    testing::DemoLedger ledger;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<const KernelResult> result;
    PortfolioHomePage* page = nullptr;
};

TEST_F(PortfolioHomeDemoTest, SummaryCardShowsTheLedgersValueInBothLayouts) {
    ASSERT_NE(result, nullptr);
    const Decimal cny = close("CNY/USD");
    const Decimal hkd = close("HKD/USD");
    // Worked out from the ledger's own figures: cash after every activity, positions at the last close.
    const Decimal cash = Decimal("23485") * cny + Decimal("20670") + Decimal("98300") * hkd + Decimal("500");
    // Nine ledger positions, three each in CNY, USD and HKD, then the two of the snapshot account.
    // Prices in CNY and HKD are multiplied by the day's rate to USD.
    const Decimal positions =
        (Decimal("80") * close("600519") + Decimal("1000") * close("000001") + Decimal("10000") * close("510300")) * cny +
        Decimal("40") * close("AAPL") + Decimal("20") * close("MSFT") + Decimal("100") * close("GOOGL") +
        (Decimal("150") * close("00700") + Decimal("500") * close("09988") + Decimal("2000") * close("00005")) * hkd +
        Decimal("100") * close("00700") * hkd + Decimal("10") * close("AAPL");
    for (auto [brightness, lang] : std::vector<std::pair<Brightness, QString>>{
             {Brightness::light, "en"}, {Brightness::dark, "en"}, {Brightness::light, "zh"}, {Brightness::dark, "zh"}}) {
        const QString suffix = suffixOf(brightness, lang);
        {
            auto host = open(QSize(1280, 1600), brightness, lang);
            auto* total = page->findChild<QLabel*>("summaryTotalValue");
            ASSERT_NE(total, nullptr);
            // Formats the expected amount with the page as context, so the comparison follows the
            // language of the pass.
            EXPECT_EQ(total->text(), formatMoney(page, cash + positions, "USD")) << suffix.toStdString();
            bool cashShown = false;
            for (auto* l : page->findChild<QWidget*>("PortfolioSummaryCard")->findChildren<QLabel*>())
                cashShown = cashShown || l->text() == formatMoney(page, cash, "USD");
            EXPECT_TRUE(cashShown);
            // One table for each account: the ledger's three and the added one.
            EXPECT_EQ(page->findChildren<QTableView*>("holdingsTable").size(), 4);
            EXPECT_FALSE(test::saveScreen(host.get(), "portfolio_home_page_wide_" + suffix).isEmpty());
        }
        {
            auto host = open(QSize(860, 1600), brightness, lang);
            // The nine ledger positions and the two from the snapshot. An asset held in two
            // accounts gives two tiles, as holdings are not merged.
            EXPECT_EQ(page->findChildren<HoldingTile*>().size(), 11);
            EXPECT_FALSE(test::saveScreen(host.get(), "portfolio_home_page_narrow_" + suffix).isEmpty());
        }
    }
}

TEST_F(PortfolioHomeDemoTest, QuickEditStartsFromTheCostInTheRowsOwnCurrency) {
    for (auto [brightness, lang] : std::vector<std::pair<Brightness, QString>>{
             {Brightness::light, "en"}, {Brightness::dark, "en"}, {Brightness::light, "zh"}, {Brightness::dark, "zh"}}) {
        auto host = open(QSize(1280, 900), brightness, lang);
        QTableView* table = nullptr;
        int row = -1;
        // "00700" is held in two accounts, so the symbol alone is not enough: the tooltip in the
        // action column picks the row that offers the edit.
        for (auto* t : page->findChildren<QTableView*>("holdingsTable"))
            for (int r = 0; r < t->model()->rowCount(); ++r)
                if (t->model()->index(r, 0).data().toString() == "00700" &&
                    !t->model()->index(r, 6).data(Qt::ToolTipRole).isNull()) {
                    table = t;
                    row = r;
                }
        ASSERT_NE(table, nullptr);
        // The table's figure is in the base currency: 30000 HKD at the day's rate, per share.
        EXPECT_EQ(table->model()->index(row, 2).data().toString(),
                  formatMoney(page, Decimal("300") * close("HKD/USD"), "USD"));
        // Brings the row into view first, or its rectangle could lie outside the viewport and the
        // click would miss.
        table->scrollTo(table->model()->index(row, 6));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(row, 6)).center());
        AppDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = host->findChild<AppDialog*>()) != nullptr; }));
        test::drainEvents();
        auto* cost = dialog->findChild<FormTextField*>("quickEditAverageCost");
        EXPECT_EQ(dialog->findChild<FormTextField*>("quickEditQuantity")->text(), "100");
        // The stated cost, 30000 / 100, without the rate: starting from the USD figure shown in
        // the table would change the stored cost on a plain save.
        EXPECT_EQ(cost->text(), "300");
        bool labelled = false;
        for (auto* l : cost->findChildren<QLabel*>()) labelled = labelled || l->text().endsWith(QStringLiteral(" · HKD"));
        EXPECT_TRUE(labelled);
        EXPECT_FALSE(test::saveScreen(host.get(), "holding_quick_edit_dialog_foreign_" + suffixOf(brightness, lang)).isEmpty());
        // Leaves without saving. The four passes share one database, so the next one must find the
        // same quantity and cost.
        QTest::keyClick(dialog, Qt::Key_Escape);
        test::drainEvents();
    }
}

}  // namespace
}  // namespace qv
