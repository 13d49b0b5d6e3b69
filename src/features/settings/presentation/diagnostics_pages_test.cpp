// The diagnostics section, the health center and the cash audit over the demo ledger.

#include "core/config/app_env.h"
#include "core/database/app_database.h"
#include "core/diagnostics/diagnostics_service.h"
#include "core/domain/account_type.h"
#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/logging/log_history.h"
#include "core/network/api_client.h"
#include "core/network/create_http_client.h"
#include "core/network/network_info.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/security/secure_storage_service.h"
#include "core/text/number_text.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/popup_menu.h"
#include "features/settings/data/diagnostics_providers.h"
#include "features/settings/data/health_ignore_repository.h"
#include "features/settings/data/health_providers.h"
#include "features/settings/data/test_data_service.h"
#include "features/settings/presentation/cash_audit_page.h"
#include "features/settings/presentation/developer_options_page.h"
#include "features/settings/presentation/health_page.h"
#include "features/settings/presentation/widgets/diagnostics_settings_section.h"
#include "platform/channels/channel_registry.h"
#include "platform/database/database_providers.h"
#include "platform/diagnostics/diagnostics_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/account_input.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/activity_save_row.h"
#include "portfolio/ledger/asset_repository.h"
#include "support/database_fixture.h"
#include "support/dialog_probe.h"
#include "support/fake_clock.h"
#include "support/in_memory_secure_store.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <QApplication>
#include <httplib.h>

#include <thread>

namespace qv {
namespace {

// Always online, for the network check.
class OnlineForTest : public NetworkInfo {
public:
    bool isConnected() override { return true; }
    // The callback is dropped and an empty subscription returned, so a listener hears of no status
    // change.
    NetworkSubscription onStatusChange(std::function<void(bool)>) override { return {}; }
};

// Gives each test its own database file, in-memory preferences, log history and fixed clock, and a
// container whose providers are overridden to use them. Tests write to the ledger through the
// repositories, then open pages over that same container, so the pages see what was written.
class DiagnosticsPagesTest : public test::PageTest {
protected:
    DiagnosticsPagesTest() {
        // The clock and the registry are plain members, lent to the container without ownership,
        // hence the empty deleter on the clock's shared_ptr. Both are declared before the
        // container, so they are destroyed after it.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            databaseStateProvider.overrideWithValue(database),
            clockProvider.overrideWithValue(std::shared_ptr<const Clock>(&clock, [](auto*) {})),
            preferencesServiceProvider.overrideWith([p = prefs](Ref&) { return p; }),
            logHistoryProvider.overrideWith([h = history](Ref&) { return h; }),
            channelRegistryProvider.overrideWithValue(&registry)});
        // The callbacks do nothing; the subscription itself matters, as it keeps a listener on the
        // kernel result for the whole life of the fixture.
        kernel = container->listen(kernelResultProvider, [](const auto&, const auto&) {});
    }
    template <class Page>
    Page* show(test::ThemedHost& host, Page* page) {
        return openOver(host, *container, page);
    }
    static void capture(test::ThemedHost& host, const QString& name, const QString& lang) {
        saveSettledLook(host, name, lang, 100);
    }
    static AppDialog* openDialog(QWidget& host) { return test::openDialog(host); }
    // Waits for the query and reads its first value without testing that there is one. The SQL
    // must therefore yield a row, which SELECT COUNT(*) does even on an empty table.
    std::int64_t count(const std::string& sql) {
        return await(database->run([sql](db::Executor& ex) { return ex.selectValue(sql)->toInt(); }));
    }
    // An account that buys for more than it put in: its cash runs negative from the buy on.
    void overspend() {
        AccountInput a;
        a.id = "over";
        a.name = "Overspent";
        a.currency = "USD";
        a.type = AccountType::securities;
        a.costBasisMethod = CostBasisMethod::fifo;
        await(AccountRepository(*database, clock).create(a));
        ActivityRepository activities(*database, clock);
        // Each call is awaited, so the activities are stored one after the other. The note is
        // built from the id, which lets a test recognise a row by its text: "over-2" gets "note
        // over-2".
        const auto save = [&](const char* id, int day, ActivityType type, const char* amount) {
            ActivitySaveRequest r;
            r.id = id;
            r.accountId = "over";
            r.activityDate = DateTime::local(2024, 3, day);
            r.currency = "USD";
            r.type = type;
            r.amount = Decimal(amount);
            r.notes = std::string("note ") + id;
            await(activities.save(r));
        };
        save("over-1", 1, ActivityType::deposit, "100");
        // The fee is what makes the cash negative: 100 - 220.5 = -120.5, from 4 March 2024 on. The
        // tests below rely on that date, on the amount and on there being exactly one deposit, so
        // a change here has to be carried through to them.
        save("over-2", 4, ActivityType::fee, "220.5");
    }
    QList<ListRow*> rows(QWidget* page, const char* name) { return page->findChildren<ListRow*>(name); }

    // Declared ahead of the other members so that the zone is in force before they are built.
    // overspend() makes its dates with DateTime::local(), which depends on it.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    // 08:00 UTC is 16:00 in Shanghai, so the day is 10 January in both zones and a date shown on a
    // page doesn't depend on which of them was used.
    testing::FakeClock clock{DateTime::utc(2025, 1, 10, 8)};
    // The file lies in the temporary directory, so dir has to be declared first. Destruction runs
    // in reverse order, and this member gives up its hold on the database before the directory
    // goes.
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("diagnostics.sqlite"));
    std::shared_ptr<PreferencesService> prefs{
        PreferencesService::create(std::make_shared<InMemoryPreferencesStore>(), AppLogger("Quenval.test"))};
    std::shared_ptr<LogHistory> history = std::make_shared<LogHistory>(100);
    ChannelRegistry registry;
    std::unique_ptr<ProviderContainer> container;
    ProviderSubscription kernel;
};

TEST(HealthFixTest, TheMissingRateIssueNamesItsCurrencyAfterTheLastColon) {
    struct Case {
        std::optional<std::string> id;
        const char* currency;
    };
    // "a:b:JPY" tells the last colon from the first, which would give "b:JPY". An id without a
    // colon is taken whole, while a trailing colon and a missing id both give an empty string.
    for (const Case& c : std::vector<Case>{{std::string("fx-missing:EUR"), "EUR"},
                                           {std::string("fx-missing:"), ""},
                                           {std::string("a:b:JPY"), "JPY"},
                                           {std::string("GBP"), "GBP"},
                                           {std::nullopt, ""}})
        EXPECT_EQ(fxMissingCurrency(c.id), c.currency) << c.id.value_or("(none)");
    // Kinds whose problem no single action mends have no fix; a navigation fix checks again only
    // where coming back can have changed the answer.
    EXPECT_EQ(healthFixFor(HealthIssueKind::orphanAsset).fix, HealthFix::none);
    EXPECT_EQ(healthFixFor(HealthIssueKind::fxConflict).fix, HealthFix::none);
    EXPECT_FALSE(healthFixFor(HealthIssueKind::staleAccount).recheck);
    EXPECT_TRUE(healthFixFor(HealthIssueKind::trackingModeMismatch).recheck);
    EXPECT_EQ(healthFixFor(HealthIssueKind::fxMissing).fix, HealthFix::createRateAsset);
}

TEST_F(DiagnosticsPagesTest, NavigationFixesSaySavedOnReturnAndOrphanAssetsOnlyIgnore) {
    await(TestDataService(database, clock).seed());
    await(TestDataService(database, clock).clear());  // the nine assets stay without an account
    // Added after the clearing, so the report holds a negative cash issue, which has a fix, next
    // to the orphan assets, which have none.
    overspend();
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    std::vector<std::string> pushed;
    auto* page = show(host, new HealthPage([&](const std::string& to) { pushed.push_back(to); }));
    // Searches the page anew on each call, so no row pointer is kept across a wait during which
    // the page may replace its rows.
    const auto byTitle = [&](const char* title) {
        QList<ListRow*> out;
        for (ListRow* r : rows(page, "healthIssueRow"))
            if (r->title() == title) out << r;
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return !byTitle("negative cash").isEmpty(); }, 30000));
    ASSERT_FALSE(byTitle("orphan asset").isEmpty());
    // This is the visible side of HealthFix::none, which healthFixFor() gives for orphanAsset: the
    // row has no fix button, but it can still be ignored.
    for (ListRow* r : byTitle("orphan asset")) {
        EXPECT_EQ(r->findChild<QToolButton*>("healthFix"), nullptr);
        EXPECT_NE(r->findChild<QToolButton*>("healthIgnore"), nullptr);
    }
    byTitle("negative cash")[0]->findChild<QToolButton*>("healthFix")->click();
    // The page was given a callback that records the path, so the click opens nothing here and the
    // health page stays in place for the return simulated below.
    EXPECT_EQ(pushed, std::vector<std::string>{"/settings/cash-audit?account=over"});
    EXPECT_NE(snackbar(host), "Saved.");
    page->hide();  // the cash audit covers it, then the user comes back
    page->show();
    EXPECT_TRUE(waitUntil([&] { return snackbar(host) == "Saved."; }));
}

TEST_F(DiagnosticsPagesTest, LongReportsBuildTheirCardsAsTheListScrolls) {
    AssetRepository assets(*database, clock);
    // Two issues for each of the 105 assets make 210, which is more than the 200 asserted below
    // and leaves over a hundred cards to be added by scrolling after the first hundred.
    for (int i = 0; i < 105; ++i) {
        AssetRequest r;
        r.symbol = "S" + intText(i);
        r.name = r.symbol;
        r.quoteCurrency = "USD";
        r.quoteMode = "market";
        await(assets.findOrCreate(r));
    }
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    auto* page = show(host, new HealthPage);
    ASSERT_TRUE(waitUntil([&] { return !rows(page, "healthIssueRow").isEmpty(); }, 30000));
    // The summary begins with the number of issues, as in "210 Issues · Checked at …", so its
    // first word is the total, whatever number of cards has been built.
    const int total = page->findChild<QLabel*>("healthSummary")->text().section(' ', 0, 0).toInt();
    ASSERT_GT(total, 200);  // each asset lacks a quote and is held nowhere
    EXPECT_EQ(rows(page, "healthIssueRow").size(), 100);
    auto* list = page->findChild<QScrollArea*>("healthList");
    // Events are processed before each jump so that cards added in the previous step are laid out
    // and the scroll bar's maximum has grown. The limit of ten steps makes a list that stops
    // growing fail the comparison below instead of looping forever.
    for (int step = 0; step < 10 && rows(page, "healthIssueRow").size() < total; ++step) {
        QCoreApplication::processEvents();
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    }
    EXPECT_EQ(rows(page, "healthIssueRow").size(), total);
    // A new report starts again from the first cards, without the ones added below.
    page->checkAgain();
    // All cards were built before the new check, more than 200 of them, so a count of exactly 100
    // can't be left over from the old report.
    ASSERT_TRUE(waitUntil([&] { return rows(page, "healthIssueRow").size() == 100; }, 30000));
}

TEST_F(DiagnosticsPagesTest, HealthIssuesAreIgnoredAndComeBackWhenTheIgnoredAreCleared) {
    await(TestDataService(database, clock).seed());
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    std::vector<std::string> pushed;
    auto* page = show(host, new HealthPage([&](const std::string& to) { pushed.push_back(to); }));
    ASSERT_TRUE(waitUntil([&] { return !page->findChildren<ListRow*>("healthIssueRow").empty(); }, 30000));
    // The number of rows can stand for the number of issues because the demo ledger's report fits
    // into the first hundred cards. The summary check below would fail if it outgrew them.
    const int before = int(rows(page, "healthIssueRow").size());
    const QString summary = page->findChild<QLabel*>("healthSummary")->text();
    EXPECT_TRUE(summary.startsWith(QString::number(before) + " Issues · Checked at 2025-01-10")) << summary.toStdString();

    // The text is copied, not the row pointer, because the row may be gone once the issue is
    // ignored. The subtitle then serves to show that the right issue left the list, not just that
    // the list became one shorter.
    const QString first = rows(page, "healthIssueRow")[0]->subtitle();
    rows(page, "healthIssueRow")[0]->findChild<QToolButton*>("healthIgnore")->click();
    ASSERT_TRUE(waitUntil([&] { return int(rows(page, "healthIssueRow").size()) == before - 1; }, 30000));
    for (ListRow* r : rows(page, "healthIssueRow")) EXPECT_NE(r->subtitle(), first);
    EXPECT_EQ(await(container->read(healthIgnoreRepositoryProvider)->getAll()).size(), 1u);

    QMenu* menu = page->findChild<PopupMenuButton*>("healthMenu")->openMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Clear ignored issues");
    menu->actions()[0]->trigger();
    // trigger() runs the action without closing the menu, which openMenu() left open.
    menu->close();
    ASSERT_TRUE(waitUntil([&] { return int(rows(page, "healthIssueRow").size()) == before; }, 30000));
    EXPECT_TRUE(await(container->read(healthIgnoreRepositoryProvider)->getAll()).empty());
}

TEST_F(DiagnosticsPagesTest, HealthPageRendersInEveryLook) {
    await(TestDataService(database, clock).seed());
    overspend();
    // Each look gets a new host and page, while the ledger and the container are shared by all of
    // them.
    for (auto [b, lang] : looks()) {
        test::ThemedHost host(b, lang, QSize(1280, 820));
        auto* page = show(host, new HealthPage);
        ASSERT_TRUE(waitUntil([&] { return !page->findChildren<ListRow*>("healthIssueRow").empty(); }, 30000));
        capture(host, "health_page_issues", lang);
    }
}

TEST_F(DiagnosticsPagesTest, AnEmptyLedgerIsHealthy) {
    for (auto [b, lang] : looks()) {
        test::ThemedHost host(b, lang, QSize(1280, 820));
        auto* page = show(host, new HealthPage);
        auto* view = page->findChild<AsyncValueViewBase*>("healthView");
        // Waits for the empty state itself. Finding no issue rows would prove nothing, since that
        // is also so while the report is loading.
        ASSERT_TRUE(waitUntil([&] { return view->showing() == AsyncValueViewBase::Showing::empty; }, 30000));
        if (lang == "en") {
            EXPECT_NE(page->findChild<QLabel*>(), nullptr);
        }
        capture(host, "health_page_healthy", lang);
    }
}

TEST_F(DiagnosticsPagesTest, TheDemoLedgerNeverRunsOutOfCash) {
    await(TestDataService(database, clock).seed());
    for (auto [b, lang] : looks()) {
        test::ThemedHost host(b, lang, QSize(1280, 820));
        auto* page = show(host, new CashAuditPage);
        auto* view = page->findChild<AsyncValueViewBase*>("cashAuditView");
        // The empty state means that the audit finished and found no interval of negative cash in
        // the seeded accounts; merely finding no rows could also mean that it is still loading.
        ASSERT_TRUE(waitUntil([&] { return view->showing() == AsyncValueViewBase::Showing::empty; }, 30000));
        capture(host, "cash_audit_page_clean", lang);
    }
}

TEST_F(DiagnosticsPagesTest, CashAuditListsTheIntervalAndItsLedgerFixedByADeposit) {
    await(TestDataService(database, clock).seed());
    overspend();
    std::vector<std::string> pushed;
    for (auto [b, lang] : looks()) {
        test::ThemedHost host(b, lang, QSize(1280, 820));
        auto* list = show(host, new CashAuditPage(std::nullopt, [&](const std::string& to) { pushed.push_back(to); }));
        // The demo accounts are audited too, but they have no negative interval, so the one row
        // belongs to the account from overspend().
        ASSERT_TRUE(waitUntil([&] { return rows(list, "cashAuditIntervalRow").size() == 1; }, 30000));
        capture(host, "cash_audit_page_list", lang);
        // The paths pushed are collected across all looks, so the row is clicked in one look
        // alone; a click in each would leave several entries in the vector compared below.
        if (lang == "en" && b == Brightness::light) {
            ListRow* r = rows(list, "cashAuditIntervalRow")[0];
            EXPECT_EQ(r->title(), "Overspent");
            EXPECT_TRUE(r->subtitle().startsWith("First negative 2024-03-04 · ")) << r->subtitle().toStdString();
            emit r->clicked();
            EXPECT_EQ(pushed, std::vector<std::string>{"/settings/cash-audit?account=over"});
        }
        auto* detail = show(host, new CashAuditPage(std::string("over")));
        ASSERT_TRUE(waitUntil([&] { return detail->ledgerState() == "list"; }, 30000));
        capture(host, "cash_audit_page_ledger", lang);
        detail->depositForInterval();
        AppDialog* deposit = openDialog(host);
        ASSERT_NE(deposit, nullptr);
        capture(host, "cash_audit_deposit_dialog", lang);
        // Closes the dialog without pressing its confirm button, so no look stores a deposit and
        // the account still has its two activities when they are counted after the loop.
        deposit->done();
    }
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    auto* detail = show(host, new CashAuditPage(std::string("over")));
    ASSERT_TRUE(waitUntil([&] { return detail->ledgerState() == "list"; }, 30000));
    // Only this account's two activities, not those of the demo's USD account; only the fee takes the
    // balance below zero; the running balances end at the account's cash.
    CashLedgerModel* ledger = detail->ledgerModel();
    ASSERT_EQ(ledger->rowCount(), 2);
    EXPECT_FALSE(ledger->index(0, 0).data(CashLedgerModel::firstNegativeRole).toBool());
    ASSERT_TRUE(ledger->index(1, 0).data(CashLedgerModel::firstNegativeRole).toBool());
    EXPECT_EQ(ledger->index(1, 0).data(CashLedgerModel::titleRole).toString().toStdString(), "Fee · note over-2");
    // Row 0 is the deposit with a balance of 100, and row 1 the fee: 100 - 220.5 = -120.5, shown
    // with the currency sign and two decimals. The deposit dialog below suggests the same amount
    // without the sign, as "120.5".
    EXPECT_EQ(ledger->index(1, 0).data(CashLedgerModel::balanceRole).toString(), "-$120.50");
    EXPECT_EQ(ledger->index(1, 0).data(CashLedgerModel::iconRole).toString(), "warning");

    // Cancelled: nothing stored. Confirmed with the suggested 120.5: a deposit of that amount today.
    const auto deposits = [&] {
        return count("SELECT COUNT(*) FROM activity_records WHERE account_id = 'over' AND type = 'deposit'");
    };
    detail->depositForInterval();
    AppDialog* d = openDialog(host);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<FormTextField*>("cashAuditDepositAmount")->text(), "120.5");
    d->findChild<QPushButton*>("cashAuditDepositCancel")->click();
    // There is no event to wait for when nothing should happen, so the event loop runs for a
    // moment to let a mistaken write arrive before the count.
    QTest::qWait(50);
    // The one deposit is the 100 that overspend() stored.
    EXPECT_EQ(deposits(), 1);
    detail->depositForInterval();
    d = openDialog(host);
    d->findChild<QPushButton*>("cashAuditDepositConfirm")->click();
    ASSERT_TRUE(waitUntil([&] { return deposits() == 2; }));
    // The account's other amounts are 100 and 220.5, so this finds just the deposit confirmed
    // above and also checks the note it was given.
    EXPECT_EQ(count("SELECT COUNT(*) FROM activity_records WHERE account_id = 'over' AND amount = '120.5' "
                    "AND notes = 'Manual cash adjustment'"),
              1);
    EXPECT_TRUE(waitUntil([&] { return snackbar(host) == "Saved."; }));
}

TEST_F(DiagnosticsPagesTest, IgnoringAnIntervalHidesItFromTheHealthReportOnly) {
    overspend();
    auto report = container->listen(healthReportProvider, [](const auto&, const auto&) {});
    // Tells "no report yet" (nullopt) from "a report without such issues" (0). Without that
    // difference, the wait for 0 further down could be met while the report is being computed
    // again.
    const auto negativeCashIssues = [&]() -> std::optional<std::size_t> {
        const auto v = container->read(healthReportProvider);
        if (!v.isData()) return std::nullopt;
        const HealthReport& r = **v.valueOrNull();
        return std::size_t(std::count_if(r.issues.begin(), r.issues.end(),
                                         [](const HealthIssue& i) { return i.kind == HealthIssueKind::negativeCash; }));
    };
    ASSERT_TRUE(waitUntil([&] { return negativeCashIssues() == std::optional<std::size_t>(1); }, 30000));
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    auto* detail = show(host, new CashAuditPage(std::string("over")));
    ASSERT_TRUE(waitUntil([&] { return detail->ledgerState() == "list"; }, 30000));
    detail->ignoreInterval();
    AppDialog* d = openDialog(host);
    ASSERT_NE(d, nullptr);
    capture(host, "cash_audit_ignore_confirm", "en");
    // Ends the confirmation with true, as its confirm button would, without having to find that
    // button.
    d->done(true);
    ASSERT_TRUE(waitUntil([&] { return negativeCashIssues() == std::optional<std::size_t>(0); }, 30000));
    // The ledger still has its rows although the report no longer counts the interval: ignoring
    // changes what the health report lists, not what the audit shows.
    EXPECT_GT(detail->ledgerModel()->rowCount(), 0);
    const auto ignoredRows = await(container->read(healthIgnoreRepositoryProvider)->getAll());
    ASSERT_EQ(ignoredRows.size(), 1u);
    // The key joins the issue, the account id and the first negative day with bars; here that day
    // is the date of the fee. The kind is stored separately and in a different spelling from the
    // key's first part.
    EXPECT_EQ(ignoredRows[0].key, "negative_cash|over|2024-03-04");
    EXPECT_EQ(ignoredRows[0].kind, "negativeCash");
}

// Writes the database refuses (a trigger aborts them) are shown on the page that asked, in its snackbar;
// nothing reaches the event loop, whose handler would end the program, and what was stored stays.
TEST_F(DiagnosticsPagesTest, RefusedWritesOfTheHealthAndCashAuditPagesAreShownNotThrown) {
    overspend();
    // This record has to exist before the triggers do, as refuse_ignore would reject it. It is
    // also what makes refuse_clear fire: SQLite runs a delete trigger once for each row, so
    // clearing an empty table would succeed silently.
    await(container->read(healthIgnoreRepositoryProvider)->ignore(std::nullopt, "stale|kept", "staleQuote"));
    // Created after overspend(), whose own inserts into activity_records refuse_deposit would
    // stop. Each trigger has its own message, so the snackbar shows which write was refused.
    await(database->run([](db::Executor& ex) {
        ex.execute("CREATE TRIGGER refuse_ignore BEFORE INSERT ON health_issue_ignore_records "
                   "BEGIN SELECT RAISE(ABORT, 'ignore refused'); END");
        ex.execute("CREATE TRIGGER refuse_clear BEFORE DELETE ON health_issue_ignore_records "
                   "BEGIN SELECT RAISE(ABORT, 'clear refused'); END");
        ex.execute("CREATE TRIGGER refuse_deposit BEFORE INSERT ON activity_records "
                   "BEGIN SELECT RAISE(ABORT, 'deposit refused'); END");
    }));
    const auto ignored = [&] { return count("SELECT COUNT(*) FROM health_issue_ignore_records"); };
    const auto deposits = [&] {
        return count("SELECT COUNT(*) FROM activity_records WHERE account_id = 'over' AND type = 'deposit'");
    };
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    const auto shows = [&](const char* text) {
        bool shown = false;
        // waitUntil() runs the event loop, so an exception that escaped from a page's handler
        // would surface in this call.
        EXPECT_NO_THROW(shown = waitUntil([&] { return snackbar(host).contains(text); }, 10000)) << text;
        EXPECT_TRUE(shown) << text << " / " << snackbar(host).toStdString();
        // "ignore refused" is expected twice, once from each page. Hiding the snackbar keeps the
        // second wait from being met by the message of the first.
        host.messenger()->hideCurrent();
    };

    auto* health = show(host, new HealthPage);
    ASSERT_TRUE(waitUntil([&] { return !rows(health, "healthIssueRow").empty(); }, 30000));
    const auto issues = rows(health, "healthIssueRow").size();
    rows(health, "healthIssueRow")[0]->findChild<QToolButton*>("healthIgnore")->click();
    shows("ignore refused");
    QMenu* menu = health->findChild<PopupMenuButton*>("healthMenu")->openMenu();
    menu->actions()[0]->trigger();
    menu->close();
    shows("clear refused");
    // The refused ignore must not take its row off the list, and after the refused clearing the
    // one stored record is still there.
    EXPECT_EQ(rows(health, "healthIssueRow").size(), issues);
    EXPECT_EQ(ignored(), 1);

    auto* audit = show(host, new CashAuditPage(std::string("over")));
    ASSERT_TRUE(waitUntil([&] { return audit->ledgerState() == "list"; }, 30000));
    audit->ignoreInterval();
    AppDialog* d = openDialog(host);
    ASSERT_NE(d, nullptr);
    d->done(true);
    shows("ignore refused");
    audit->depositForInterval();
    d = openDialog(host);
    ASSERT_NE(d, nullptr);
    d->findChild<QPushButton*>("cashAuditDepositConfirm")->click();
    shows("deposit refused");
    // Both counts are those from before the triggers: the deposit of 100 from overspend() and the
    // "stale|kept" record.
    EXPECT_EQ(deposits(), 1);
    EXPECT_EQ(ignored(), 1);
    // The ledger is still shown, its first negative row included.
    EXPECT_EQ(audit->ledgerState(), "list");
    bool firstNegative = false;
    for (int row = 0; row < audit->ledgerModel()->rowCount(); ++row)
        firstNegative |= audit->ledgerModel()->line(row)->firstNegative;
    EXPECT_TRUE(firstNegative);
}

TEST_F(DiagnosticsPagesTest, ANetworkCheckAnsweredWith503SaysTheServerIsUnavailable) {
    httplib::Server server;
    // With one request per connection, no idle connection is kept open that could hold up the
    // server's shutdown at the end.
    server.set_keep_alive_max_count(1);
    server.Get("/v1/health", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    // Binding comes before the thread starts, so the port the system picked is already known when
    // the client's address is put together.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    HttpClientHooks hooks;
    hooks.sleeper = [](std::chrono::milliseconds, const CancelToken*) {};  // no waits between retries
    auto client = std::make_shared<ApiClient>(createHttpClient(
        AppEnv{AppEnvironment::prod, "http://127.0.0.1:" + intText(port)}, AppLogger("Quenval.网络"),
        std::make_shared<OnlineForTest>(),
        std::make_shared<SecureStorageService>(std::make_shared<testing::InMemorySecureStore>()), hooks));
    // A container of its own, because the diagnostics service has to use the client that talks to
    // the local server. It is declared before the host attached to it and so outlives that host.
    ProviderContainer c({databaseStateProvider.overrideWithValue(database),
                         diagnosticsServiceProvider.overrideWithValue(std::make_shared<DiagnosticsService>(
                             nullptr, client, AppLogger("Quenval.诊断"), clock))});
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    ProviderScope::attach(&host, &c);
    auto* section = new DiagnosticsSettingsSection;
    host.setContent(section);
    host.show();
    section->ensureBuilt();
    emit section->row("diagnosticsNetworkRow")->clicked();
    // Checked right after the signal, before the event loop runs again: the row has to be disabled
    // by the handler itself, not when the answer arrives. That keeps a second click from starting
    // another check.
    EXPECT_FALSE(section->row("diagnosticsNetworkRow")->isClickable());
    EXPECT_TRUE(section->row("diagnosticsDatabaseRow")->isClickable());  // the other checks stay usable
    EXPECT_TRUE(waitUntil([&] { return !snackbar(host).isEmpty(); }, 20000));
    EXPECT_EQ(snackbar(host).toStdString(), "Connection failed: The server is unavailable right now.");
    EXPECT_TRUE(section->row("diagnosticsNetworkRow")->isClickable());
    // stop() makes listen_after_bind() return so that the thread can be joined. The checks above
    // use EXPECT because a failed ASSERT would leave the function early, and destroying a thread
    // that is still joinable terminates the program.
    server.stop();
    thread.join();
}

TEST_F(DiagnosticsPagesTest, DiagnosticsRowsCheckTheDatabaseClearTheCacheAndOpenTheirPages) {
    await(TestDataService(database, clock).seed());
    // The report is read once per database: read now, before the projection writes its first valuations.
    auto freshness = container->listen(freshnessReportProvider, [](const auto&, const auto&) {});
    container->read(freshnessReportProvider);
    for (auto [b, lang] : looks()) {
        test::ThemedHost host(b, lang, QSize(1280, 820));
        auto* page = show(host, new DeveloperOptionsPage);
        auto* list = page->findChild<QScrollArea*>("developerOptionsList");
        page->section("developerDiagnosticsSection")->setExpanded(true);
        auto* section = page->findChild<DiagnosticsSettingsSection*>();
        ASSERT_NE(section, nullptr);
        ASSERT_TRUE(waitUntil([&] { return section->row("diagnosticsQuoteHealthRow")->subtitle() != (lang == "en" ? "Loading…" : ""); }, 30000));
        QApplication::processEvents();
        // Places the top of the section 80 pixels below the top of the visible area. The events
        // processed just before let the expanded section be laid out; otherwise its position could
        // be out of date.
        list->verticalScrollBar()->setValue(section->mapTo(list->widget(), QPoint()).y() - 80);
        capture(host, "developer_options_page_diagnostics", lang);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        capture(host, "developer_options_page_diagnostics_bottom", lang);
        section->showFreshness();
        AppDialog* freshness = openDialog(host);
        ASSERT_NE(freshness, nullptr);
        capture(host, "diagnostics_quote_health_dialog", lang);
        freshness->done();
    }
    test::ThemedHost host(Brightness::light, "en", QSize(1280, 820));
    std::vector<std::string> pushed;
    auto* section = show(host, new DiagnosticsSettingsSection([&](const std::string& to) { pushed.push_back(to); }));
    // No valuation yet written for the three accounts, no quote for the nine assets and the two rate pairs.
    ASSERT_TRUE(waitUntil([&] { return section->row("diagnosticsQuoteHealthRow")->subtitle() != "Loading…"; }, 30000));
    EXPECT_EQ(section->row("diagnosticsQuoteHealthRow")->subtitle().toStdString(), "3 stale accounts · 11 stale assets");
    section->showFreshness();
    AppDialog* d = openDialog(host);
    ASSERT_NE(d, nullptr);
    auto* stale = d->findChild<QListWidget*>("diagnosticsFreshnessList");
    ASSERT_NE(stale, nullptr);
    // The list has one line for each stale item, accounts and assets together, matching the two
    // numbers in the row's subtitle.
    ASSERT_EQ(stale->count(), 3 + 11);
    EXPECT_EQ(stale->item(0)->text().toStdString(), "Stale account: seed-account-cny · -d");  // no valuation yet
    d->done();

    for (const char* name : {"diagnosticsHealthRow", "diagnosticsHoldingsRow", "diagnosticsFxConflictsRow"})
        emit section->row(name)->clicked();
    EXPECT_EQ(pushed, (std::vector<std::string>{"/settings/health", "/settings/holdings", "/settings/fx-conflicts"}));

    emit section->row("diagnosticsDatabaseRow")->clicked();
    // As with the network check, the row is disabled at once and can be clicked again when the
    // result is shown.
    EXPECT_FALSE(section->row("diagnosticsDatabaseRow")->isClickable());  // busy
    ASSERT_TRUE(waitUntil([&] { return snackbar(host).startsWith("Database read/write succeeded: "); }));
    EXPECT_TRUE(snackbar(host).endsWith("Z")) << snackbar(host).toStdString();
    EXPECT_TRUE(section->row("diagnosticsDatabaseRow")->isClickable());

    // Waits until the projection has written valuations, so that there is a cache to clear.
    ASSERT_TRUE(waitUntil([&] { return count("SELECT COUNT(*) FROM daily_account_valuation_records") > 0; }, 30000));
    emit section->row("diagnosticsClearCacheRow")->clicked();
    ASSERT_TRUE(waitUntil([&] { return snackbar(host) == "Projection cache cleared"; }));
    // Clearing removes derived data and leaves the ledger alone: the 19 activities of the demo
    // ledger are all still there. overspend() isn't called in this test, so it adds none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM activity_records"), 19);
}

}  // namespace
}  // namespace qv
