/*
 * Sends the real route table through a Router and checks which page a location opens, in which
 * branch, and whether it lies above the shell. The fixture joins the router to a RouterView and
 * feeds the guards from a plain struct, so a test opens or locks routes by changing fields between
 * navigations. Navigation takes effect at once: the tests read view.currentPage() straight after
 * go, push, pop or goBranch without processing events. The last two tests need no view and cover
 * the location builders and the provider that hands out the router.
 */
#include "app/router/app_router.h"
#include "core/text/number_text.h"
#include "features/sync/presentation/sync_diagnostics_page.h"
#include "features/dashboard/presentation/data_overview_widget_editor_page.h"
#include "features/dashboard/presentation/data_sync_widget_editor_page.h"
#include "features/dashboard/presentation/monthly_flow_widget_editor_page.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_widget_editor_page.h"
#include "features/dashboard/presentation/holdings/holdings_weight_widget_editor_page.h"
#include "features/dashboard/presentation/pnl/daily_pnl_widget_editor_page.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_widget_editor_page.h"
#include "features/dashboard/presentation/quick_functions_widget_editor_page.h"

#include "app/router/route_error_page.h"
#include "app/router/route_placeholder_page.h"
#include "features/assets/presentation/asset_detail_page.h"
#include "features/settings/presentation/cash_audit_page.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/state_message.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/presentation/dashboard_view.h"
#include "features/dashboard/presentation/dashboard_sync_page.h"
#include "platform/services/app_service_providers.h"
#include "app/router/routes.h"
#include "core/widgets/app_page.h"
#include "features/reports/presentation/allocation_detail_page.h"
#include "features/portfolio/presentation/portfolio_home_page.h"
#include "features/reports/presentation/reports_page.h"
#include "features/accounts/presentation/account_detail_page.h"
#include "features/sync/presentation/pairing_page.h"
#include "features/sync/presentation/data_sync_page.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"
#include "platform/router/router.h"
#include "platform/router/router_view.h"
#include "platform/state/consumer_widget.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <set>
#include <tuple>

namespace qv {
namespace {

// Starts with no feature visible and developer options locked. The functions from get() capture
// this, not copies of the fields, so a change made after the router was built counts at the next
// question. For the same reason the struct must outlive the router and stay at its address.
struct Access {
    std::set<std::string> visible;
    bool developer = false;
    RouteAccess get() const {
        RouteAccess a;
        a.canSeeFeature = [this](const std::string& key) { return visible.count(key) > 0; };
        a.developerUnlocked = [this] { return developer; };
        return a;
    }
};

class AppRouterTest : public ::testing::Test {
protected:
    // Members are built in declaration order: the store goes into the preferences service, that
    // service into the container, and the router into the view. The test keeps its own hold on the
    // store, so it can make writes fail later and look at what was really saved.
    AppRouterTest()
        : container({preferencesServiceProvider.overrideWithValue(std::shared_ptr<PreferencesService>(
              PreferencesService::create(store, AppLogger("Quenval.test")).release()))}),
          router(appRouterConfig([this] { return access.get(); })),
          view(router) {
        ProviderScope::attach(&view, &container);
        // English is fixed here because several tests compare literal English messages.
        new l10n::LocalizationsScope(&view, l10n::Locale(u"en"), AppLocalizations::localizationsDelegates());
        view.resize(800, 600);
        // The view has to be shown: a Qt widget reports isVisible() only when its ancestors are
        // visible too, and many checks below ask for that.
        view.show();
    }

    // Null when the current page is of any other type, so comparing with null asserts that a
    // location has left the placeholder behind.
    RoutePlaceholderPage* shown() { return qobject_cast<RoutePlaceholderPage*>(view.currentPage()); }

    // The location opens an `Editor` of an existing widget above the shell, and closing it goes back.
    template <class Editor>
    void expectEditsTheNamedWidget(const std::string& location) {
        // A failed ASSERT leaves only this helper, so later calls in the same test still run. The
        // editor pointer is not used after onClose(), because leaving the route may destroy the
        // page.
        router.go(location);
        auto* editor = qobject_cast<Editor*>(view.currentPage());
        ASSERT_NE(editor, nullptr) << location;
        EXPECT_FALSE(editor->isCreating()) << location;
        EXPECT_TRUE(router.showsTopLevel()) << location;
        editor->onClose();
        EXPECT_FALSE(router.showsTopLevel()) << location;
    }

    // Order matters: each member below is used by a later one, and destruction runs the other way
    // round, so the view goes before the router and the router before the access data its guards
    // read.
    Access access;
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    ProviderContainer container;
    Router router;
    RouterView view;
};

TEST_F(AppRouterTest, EveryLocationResolvesToItsPage) {
    // Opens the guarded settings pages and, with the developer flag, the developer branch. Without
    // these values the guards would send such locations to /settings and the name checks further
    // down would fail.
    access.visible = {"experimental.platformManagement", "experimental.assetClassification",
                      "experimental.taxonomyManagement", "experimental.dataExport"};
    access.developer = true;
    // The legacy pages are the real pages, over the shell: the only way to the reports without a
    // navigation entry of their own.
    router.go("/legacy/portfolio");
    EXPECT_EQ(shown(), nullptr);
    ASSERT_NE(qobject_cast<PortfolioHomePage*>(view.currentPage()), nullptr);
    EXPECT_TRUE(router.showsTopLevel());
    EXPECT_TRUE(view.currentPage()->isVisible());
    router.go("/legacy/reports");
    EXPECT_EQ(shown(), nullptr);
    QWidget* reports = qobject_cast<ReportsPage*>(view.currentPage());
    ASSERT_NE(reports, nullptr);
    EXPECT_TRUE(router.showsTopLevel());
    EXPECT_TRUE(reports->isVisible());
    // The cash audit takes its account from the query; without one it lists every account.
    router.go("/settings/cash-audit?account=acc%201");
    ASSERT_NE(qobject_cast<CashAuditPage*>(view.currentPage()), nullptr);
    // The query value arrives decoded, "acc%201" as "acc 1". The next navigation changes nothing
    // but the query, so it also shows that the earlier account does not linger; a missing
    // parameter gives no value rather than an empty string.
    EXPECT_EQ(qobject_cast<CashAuditPage*>(view.currentPage())->account(), std::optional<std::string>("acc 1"));
    router.go("/settings/cash-audit");
    ASSERT_NE(qobject_cast<CashAuditPage*>(view.currentPage()), nullptr);
    EXPECT_EQ(qobject_cast<CashAuditPage*>(view.currentPage())->account(), std::nullopt);
    // The data sync page opens over the shell.
    router.go("/settings/data-sync");
    ASSERT_NE(qobject_cast<DataSyncPage*>(view.currentPage()), nullptr);
    EXPECT_TRUE(router.showsTopLevel());
    // The pairing route approves other devices; the new-device half opens from the key gate only.
    router.go("/settings/sync/pairing?keyGateMode=true");
    ASSERT_NE(qobject_cast<PairingPage*>(view.currentPage()), nullptr);
    // The query asks for key gate mode, yet the page must not open as the new device: a location
    // alone cannot switch it.
    EXPECT_FALSE(qobject_cast<PairingPage*>(view.currentPage())->newDevice());
    // Branches are checked by index throughout: 0 is the start page, 1 portfolio, 2 transactions,
    // 3 reports, 4 settings, 5 to 7 the custom tabs and 8 the developer options. Reordering the
    // branches in the route table breaks these numbers and the goBranch calls.
    EXPECT_EQ(router.currentBranch(), 4);
    router.go("/settings/dashboard-sync");
    ASSERT_NE(qobject_cast<DashboardSyncPage*>(view.currentPage()), nullptr);
    EXPECT_TRUE(router.showsTopLevel());
    router.go("/legacy/overview");
    ASSERT_NE(view.currentPage(), nullptr);
    EXPECT_EQ(view.currentPage()->objectName(), "DashboardPage");
    EXPECT_TRUE(router.showsTopLevel());
    router.go("/settings/navigation");
    ASSERT_NE(view.currentPage(), nullptr);
    EXPECT_EQ(view.currentPage()->objectName(), "NavigationSettingsPage");
    EXPECT_TRUE(router.showsTopLevel());
    router.go("/developer/widget-targets");
    ASSERT_NE(view.currentPage(), nullptr);
    EXPECT_EQ(view.currentPage()->objectName(), "WidgetTargetsPage");
    EXPECT_EQ(router.currentBranch(), 8);
    router.go("/settings/widget-target-groups");
    ASSERT_NE(view.currentPage(), nullptr);
    EXPECT_EQ(view.currentPage()->objectName(), "WidgetTargetGroupsPage");
    EXPECT_EQ(router.currentBranch(), 4);
    router.go("/portfolio");
    ASSERT_NE(view.currentPage(), nullptr);
    EXPECT_EQ(view.currentPage()->objectName(), "PortfolioHomePage");
    EXPECT_EQ(router.currentBranch(), 1);
    for (const auto& [location, name] : {std::pair{"/reports/realized", "RealizedGainsPage"},
                                         std::pair{"/reports", "ReportsPage"}, std::pair{"/reports/income", "IncomePage"},
                                         std::pair{"/reports/net-worth", "NetWorthPage"}}) {
        router.go(location);
        ASSERT_NE(view.currentPage(), nullptr) << location;
        EXPECT_EQ(view.currentPage()->objectName(), name) << location;
        EXPECT_EQ(router.currentBranch(), 3) << location;
    }
    // Built pages rather than placeholders.
    for (const auto& [location, name] :
         {std::pair{"/settings/quotes", "QuoteListPage"}, std::pair{"/settings/quote-import", "QuoteImportPage"},
          std::pair{"/settings/health", "HealthPage"}, std::pair{"/settings/cash-audit", "CashAuditPage"},
          std::pair{"/transactions/new", "ActivityFormPage"}, std::pair{"/transactions/act-9/edit", "ActivityFormPage"},
          std::pair{"/transactions", "TransactionsPage"}, std::pair{"/settings/review", "NeedsReviewPage"},
          std::pair{"/settings/duplicates", "DuplicateActivitiesPage"},
          std::pair{"/settings/transfers", "TransferReviewPage"},
          std::pair{"/settings/data-sources", "DataSourcesPage"}, std::pair{"/settings/holdings", "HoldingsSnapshotsPage"},
          std::pair{"/settings/lots", "LotsPage"}, std::pair{"/settings/limits", "ContributionLimitsPage"},
          std::pair{"/settings/taxonomy", "TaxonomyPage"}, std::pair{"/settings/assets", "AssetProfilesPage"},
          std::pair{"/settings/taxonomy/unclassified", "UnclassifiedAssetsPage"}, std::pair{"/settings/fx-conflicts", "FxConflictsPage"},
          std::pair{"/reports/accounts", "AccountPerformancePage"}, std::pair{"/reports/daily-pnl", "DailyPnlPage"},
          std::pair{"/reports/symbol", "SymbolPerformancePage"}, std::pair{"/transactions/import", "ImportPage"},
          std::pair{"/settings/imports", "ImportHistoryPage"},
          std::pair{"/settings/imports/run-3", "ImportRunDetailPage"},
          std::pair{"/settings/sync/pairing", "PairingPage"}, std::pair{"/settings/sync/recovery", "RecoveryCodePage"}}) {
        // The ids in these locations, such as act-9 and run-3, are not created by the test; the
        // route has to open its page for whatever id the path holds.
        router.go(location);
        ASSERT_NE(view.currentPage(), nullptr) << location;
        EXPECT_EQ(view.currentPage()->objectName(), name) << location;
        // The expected branch follows from the prefix: "/transactions/act-9/edit" gives 2,
        // "/reports/symbol" gives 3, and the rest falls through to 4. A location of another branch
        // therefore cannot be added to this list without extending the expression.
        EXPECT_EQ(router.currentBranch(),
                  QString(location).startsWith("/transactions") ? 2 : QString(location).startsWith("/reports") ? 3 : 4)
            << location;
        // An unchanged location proves that no guard redirected on the way.
        EXPECT_EQ(router.currentLocation().toString(), location) << location;
    }
    // The dashboard tabs: the start page and the three custom tabs, each its own branch.
    for (const auto& [location, name, branch] :
         {std::tuple{"/", "DashboardHomePage", 0}, std::tuple{"/custom/1", "CustomTabPage", 5},
          std::tuple{"/custom/2", "CustomTabPage", 6}, std::tuple{"/custom/3", "CustomTabPage", 7}}) {
        router.go(location);
        auto* dashboard = qobject_cast<DashboardView*>(view.currentPage());
        ASSERT_NE(dashboard, nullptr) << location;
        EXPECT_EQ(dashboard->objectName(), name) << location;
        // The tab id is derived from the branch: branch 0 is "home", and branch 5 gives 5 - 4 = 1,
        // so "custom1". This ties the order of the custom branches to the tabs they show.
        EXPECT_EQ(dashboard->tabId(), branch == 0 ? "home" : "custom" + intText(branch - 4)) << location;
        EXPECT_EQ(router.currentBranch(), branch) << location;
        EXPECT_TRUE(dashboard->isVisible()) << location;
    }
    // The allocation slice from the query, "class" and "unknown" when absent; shown in the title.
    for (const auto& [location, title] : {std::pair{"/reports/allocation", "class · unknown"},
                                          std::pair{"/reports/allocation?group=region&key=EU%20%26%20UK", "region · EU & UK"}}) {
        // In the second case "%26" must reach the page as part of the key, giving "EU & UK".
        // Decoding the query before splitting it at "&" would cut the key short after "EU ".
        router.go(location);
        ASSERT_NE(view.currentPage(), nullptr) << location;
        EXPECT_EQ(view.currentPage()->objectName(), "AllocationDetailPage") << location;
        EXPECT_EQ(router.currentBranch(), 3) << location;
        auto* page = qobject_cast<AllocationDetailPage*>(view.currentPage());
        ASSERT_NE(page, nullptr) << location;
        EXPECT_EQ(page->appPage()->title(), QString::fromUtf8(title)) << location;
    }
    // "%2F" is an escaped slash inside one segment. The path has to be split before it is decoded,
    // otherwise this would be two segments and the asset route would not receive "x/y".
    router.go("/assets/x%2Fy");
    auto* asset = qobject_cast<AssetDetailPage*>(view.currentPage());
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->assetId(), "x/y");
    EXPECT_TRUE(router.showsTopLevel());
    router.go("/accounts/a%201");
    auto* account = qobject_cast<AccountDetailPage*>(view.currentPage());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->accountId(), "a 1");
    EXPECT_TRUE(router.showsTopLevel());
}

TEST_F(AppRouterTest, HiddenFeaturesAndLockedDeveloperOptionsLandOnSettings) {
    for (const char* location :
         {"/settings/taxonomy", "/settings/taxonomy/unclassified", "/settings/platforms", "/settings/assets",
          "/settings/export", "/developer", "/developer/widget-targets", "/settings/developer"}) {
        // Each round starts from home. Otherwise the /settings left by the round before would let
        // a location pass that did not navigate at all.
        router.go("/");
        router.go(location);
        EXPECT_EQ(router.currentLocation().toString(), "/settings") << location;
        EXPECT_EQ(router.currentBranch(), 4) << location;
    }
    // The same router now lets the developer page through, which shows that the guard asks again
    // instead of keeping its first answer. "/settings/developer" is itself only a redirect:
    // unlocked it ends at "/developer", locked at "/settings".
    access.developer = true;
    router.go("/settings/developer");
    EXPECT_EQ(router.currentLocation().toString(), "/developer");
    EXPECT_EQ(router.currentBranch(), 8);
    // Switching back to a branch whose page got locked meanwhile runs the guard again.
    router.goBranch(0);
    access.developer = false;
    router.goBranch(8);
    EXPECT_EQ(router.currentLocation().toString(), "/settings");
}

// The settings lists are built pages in the settings branch; platforms only while their feature is on.
TEST_F(AppRouterTest, AccountsPlatformsAndPortfoliosAreTheirPages) {
    // Only the platforms feature is on, so the accounts and portfolios pages are shown to need no
    // feature at all.
    access.visible = {"experimental.platformManagement"};
    for (const auto& [location, page] : std::vector<std::pair<std::string, QString>>{
             {"/settings/accounts", "AccountsPage"},
             {"/settings/platforms", "PlatformsPage"},
             {"/settings/portfolios", "PortfoliosPage"}}) {
        router.go(location);
        ASSERT_NE(view.currentPage(), nullptr) << location;
        EXPECT_EQ(view.currentPage()->objectName(), page) << location;
        EXPECT_EQ(router.currentBranch(), 4) << location;
        EXPECT_EQ(router.currentLocation().toString(), location);
    }
    // The router currently shows portfolios, and platforms was open a moment ago; the earlier
    // visit must not keep the route available.
    access.visible.clear();
    router.go("/settings/platforms");
    EXPECT_EQ(router.currentLocation().toString(), "/settings");
}

TEST_F(AppRouterTest, UnknownLocationShowsTheErrorPageAndRetryReplacesItWithHome) {
    // Puts a real page before the unknown location, so that retry can be seen to lead home and not
    // back to the previous page.
    router.go("/settings/accounts");
    router.go("/nowhere");
    auto* error = qobject_cast<RouteErrorPage*>(view.currentPage());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->errorState()->message(), "An unexpected error occurred.");
    // The button is checked first because the click below would otherwise go to a null widget.
    ASSERT_NE(error->errorState()->action(), nullptr);
    QTest::mouseClick(error->errorState()->action(), Qt::LeftButton);
    EXPECT_EQ(router.currentLocation().toString(), "/");
    EXPECT_EQ(view.currentPage()->objectName(), "DashboardHomePage");
    // Had the retry pushed home, the error page would still lie beneath it and canPop() would be
    // true.
    EXPECT_FALSE(router.canPop());  // replaced, not pushed
}

TEST_F(AppRouterTest, SyncDiagnosticsShowsOnlyTheIssuesWhenAskedTo) {
    // Only the exact value "issues" narrows the page; another value or none shows everything. The
    // narrowing case comes first, so a flag carried over from one navigation to the next would
    // make the second case fail.
    const std::pair<const char*, bool> cases[] = {{"/settings/sync/diagnostics?focus=issues", true},
                                                  {"/settings/sync/diagnostics?focus=other", false},
                                                  {"/settings/sync/diagnostics", false}};
    for (const auto& [location, issuesOnly] : cases) {
        router.go(location);
        auto* page = qobject_cast<SyncDiagnosticsPage*>(view.currentPage());
        ASSERT_NE(page, nullptr) << location;
        EXPECT_EQ(page->issuesOnly(), issuesOnly) << location;
    }
}

TEST_F(AppRouterTest, BranchStacksAreKeptAcrossBranchSwitches) {
    // Each go fills the stack of a different branch, 2 for the import page and 4 for the devices
    // page, and the later one must leave the earlier one in place.
    router.go("/transactions/import");
    router.go("/settings/sync/devices");
    auto* devices = view.currentPage();
    router.goBranch(2);
    EXPECT_EQ(view.currentPage()->objectName(), "ImportPage");
    router.goBranch(4);
    // Compares pointers, not names: the branch must give back the very same widget, with whatever
    // state it holds, rather than build a new one.
    EXPECT_EQ(view.currentPage(), devices);
    // The sync settings page was never visited here. It lies beneath because going to a nested
    // location also puts its parent page on the stack.
    router.pop();
    EXPECT_EQ(view.currentPage()->objectName(), "SyncSettingsPage");
}

// The report pages the legacy reports page opens sit above it and close back to it.
TEST_F(AppRouterTest, ReportPagesOpenAboveTheLegacyReportsPageAndReturnToIt) {
    // The legacy reports page is opened through its row in the developer options, and that page is
    // locked by default.
    access.developer = true;
    for (const auto& [location, name] :
         {std::pair{"/reports/income", "IncomePage"}, std::pair{"/reports/net-worth", "NetWorthPage"},
          std::pair{"/reports/accounts", "AccountPerformancePage"}, std::pair{"/reports/daily-pnl", "DailyPnlPage"},
          std::pair{"/reports/symbol", "SymbolPerformancePage"}, std::pair{"/reports/realized", "RealizedGainsPage"},
          std::pair{"/reports/allocation?group=class&key=equity", "AllocationDetailPage"}}) {
        // Starts each round from the developer page, so the two pops at the end have a known stack
        // to unwind: the report page first, then the legacy page.
        router.go("/developer");
        auto* row = view.currentPage()->findChild<ListRow*>("developerLegacyReportsRow");
        ASSERT_NE(row, nullptr);
        // Emitting the signal runs the connected action directly, whether or not the row is
        // scrolled into view.
        emit row->clicked();
        QWidget* reports = qobject_cast<ReportsPage*>(view.currentPage());
        ASSERT_NE(reports, nullptr) << location;
        // push matters here. With go, "/reports/income" opens inside branch 3, as the test of all
        // locations checks; pushed from a page above the shell it has to stay above the shell, on
        // top of its opener.
        router.push(location);  // what the page's report links do
        ASSERT_NE(view.currentPage(), nullptr) << location;
        EXPECT_EQ(view.currentPage()->objectName(), name) << location;
        EXPECT_TRUE(router.showsTopLevel()) << location;
        EXPECT_TRUE(view.currentPage()->isVisible()) << location;
        router.pop();
        // The same widget must come back, so a reader returns to the reports page as it was left.
        EXPECT_EQ(view.currentPage(), reports) << location;
        // The second pop closes the legacy page itself and uncovers the shell.
        router.pop();
        EXPECT_FALSE(router.showsTopLevel()) << location;
    }
}

// Pages opened from a settings page open in the settings branch and close back to it: an activity from
// the review lists, a health or diagnostics page from the developer options.
TEST_F(AppRouterTest, PagesOpenedFromABranchStayInItAndCloseBackToTheOpener) {
    // Needed for the two cases that start at /developer; the others open without it.
    access.developer = true;
    for (const auto& [from, fromName, branch, to, toName] :
         {std::tuple{"/settings/review", "NeedsReviewPage", 4, "/transactions/act-1/edit", "ActivityFormPage"},
          std::tuple{"/settings/transfers", "TransferReviewPage", 4, "/transactions/act-1/edit", "ActivityFormPage"},
          std::tuple{"/developer", "DeveloperOptionsPage", 8, "/settings/health", "HealthPage"},
          std::tuple{"/developer", "DeveloperOptionsPage", 8, "/settings/sync/diagnostics?focus=issues",
                     "SyncDiagnosticsPage"},
          std::tuple{"/", "DashboardHomePage", 0, "/transactions/new", "ActivityFormPage"}}) {
        router.go(from);
        QWidget* opener = view.currentPage();
        ASSERT_NE(opener, nullptr) << from;
        EXPECT_EQ(opener->objectName(), fromName) << from;
        // Pushing keeps the opener's branch even when the location belongs to another one.
        // "/transactions/act-1/edit" is in branch 2 when reached with go, but pushed from
        // "/settings/review" it stays in branch 4, so closing it returns to the review list and
        // not to the transactions.
        router.push(to);
        ASSERT_NE(view.currentPage(), nullptr) << to;
        EXPECT_EQ(view.currentPage()->objectName(), toName) << to;
        EXPECT_EQ(router.currentBranch(), branch) << to;
        EXPECT_FALSE(router.showsTopLevel()) << to;
        // canPop() and the pointer comparison after the pop belong together: the new page was
        // added to the stack, and the opener beneath it was kept alive.
        EXPECT_TRUE(router.canPop()) << to;
        router.pop();
        EXPECT_EQ(view.currentPage(), opener) << to;
        EXPECT_EQ(router.currentBranch(), branch) << to;
    }
}

TEST_F(AppRouterTest, QuickActionsEditorRouteOpensTheEditorAndGoesBackOnClose) {
    // The path segment "new" in place of a widget id is what makes the editor create a widget; any
    // other id means editing.
    router.go("/dashboard/widgets/quick_add/new?tab=custom1&orientation=landscape");
    auto* editor = qobject_cast<QuickFunctionsWidgetEditorPage*>(view.currentPage());
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isCreating());
    EXPECT_TRUE(router.showsTopLevel());
    editor->onClose();
    EXPECT_FALSE(router.showsTopLevel());
}

// The new widget stays on the dashboard for the run; the failed save is said in the window, not thrown.
TEST_F(AppRouterTest, ANewWidgetWhosePreferencesCannotBeSavedSaysSoAndLeavesTheEditor) {
    // The fixture sets up no messenger, so this test adds one to the view for the failure message
    // to appear in. As a child of the view it is deleted along with it.
    auto* messenger = new SnackbarMessenger(&view);
    router.go("/dashboard/widgets/quick_add/new?tab=custom1&orientation=landscape");
    auto* editor = qobject_cast<QuickFunctionsWidgetEditorPage*>(view.currentPage());
    ASSERT_NE(editor, nullptr);
    // Writes start to fail only once the editor is open, so the failure checked below comes from
    // saving the draft and not from opening the page.
    store->setFailWrites(true);
    DashboardWidgetDraft draft;
    draft.type = "quick_add";
    draft.size = DashboardWidgetSize::small;
    // Hands over the finished draft through the page's callback, which skips filling in the form.
    // The failed write has to be handled inside the callback; the caller must see no exception,
    // and the route must close as it does after a successful save.
    EXPECT_NO_THROW(editor->onDraft(draft));
    EXPECT_FALSE(router.showsTopLevel());
    ASSERT_NE(messenger->current(), nullptr);
    EXPECT_EQ(messenger->current()->findChild<QLabel*>("snackbarMessage")->text(), "The change could not be saved.");
    // The in-memory workspace holds the widget in the tab and orientation named by the location:
    // custom1, landscape. Checking the size with ASSERT guards the index access that follows.
    const auto* tab = container.read(dashboardWorkspaceProvider).workspace.findTab("custom1");
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->landscape.widgets.size(), 1u);
    EXPECT_EQ(tab->landscape.widgets[0].type, "quick_add");
    // The counterpart of the check above: nothing reached the store, so memory and stored
    // preferences differ from here on.
    EXPECT_FALSE(store->getString("dashboard_workspace_v1").has_value());
}

// Editors of existing widgets open above the shell whatever the order of the query or its orientation.
TEST_F(AppRouterTest, EditorRoutesEditTheNamedWidget) {
    // The test adds no widget w7 to the workspace. The id in the path is enough for the page to
    // open for editing, even without an orientation in the query.
    expectEditsTheNamedWidget<MonthlyFlowWidgetEditorPage>("/dashboard/widgets/monthly_flow/w7?tab=custom1");
    // "sideways" is not a known orientation. The editor must open all the same instead of landing
    // on the error page.
    expectEditsTheNamedWidget<CumulativePnlWidgetEditorPage>(
        "/dashboard/widgets/cumulative_pnl/w7?tab=custom1&orientation=sideways");
    expectEditsTheNamedWidget<DailyPnlWidgetEditorPage>(
        "/dashboard/widgets/daily_pnl/w2?orientation=sideways&tab=custom1");
    expectEditsTheNamedWidget<HoldingsWeightWidgetEditorPage>(
        "/dashboard/widgets/holdings_weight/w4?orientation=landscape&tab=custom1");
}

TEST_F(AppRouterTest, DataOverviewAndDataSyncEditorRoutesReadTheirTabAndOrientation) {
    // The cases fix the defaults: a missing tab means "home", and a missing or unknown orientation
    // means portrait. In the third case the unknown orientation falls back to portrait while
    // custom1 is still read, so one bad parameter does not discard the other.
    const struct {
        const char* location;
        const char* instanceId;
        const char* tabId;
        DashboardOrientation orientation;
    } cases[] = {
        {"/dashboard/widgets/data_overview/new", "new", "home", DashboardOrientation::portrait},
        {"/dashboard/widgets/data_overview/w2?orientation=landscape", "w2", "home", DashboardOrientation::landscape},
        {"/dashboard/widgets/data_overview/w2?orientation=sideways&tab=custom1", "w2", "custom1",
         DashboardOrientation::portrait},
    };
    for (const auto& c : cases) {
        router.go(c.location);
        auto* editor = qobject_cast<DataOverviewWidgetEditorPage*>(view.currentPage());
        ASSERT_NE(editor, nullptr) << c.location;
        EXPECT_EQ(editor->instanceId(), c.instanceId) << c.location;
        EXPECT_EQ(editor->tabId(), c.tabId) << c.location;
        EXPECT_EQ(editor->orientation(), c.orientation) << c.location;
        EXPECT_TRUE(router.showsTopLevel());
        // Closing in every round brings the shell back, so the next location is again checked for
        // opening above it.
        editor->onClose();
        EXPECT_FALSE(router.showsTopLevel());
    }
    // Leaves the orientation out and uses a one-letter id, which still counts as an existing
    // widget because it is not "new".
    router.go("/dashboard/widgets/data_sync/w?tab=custom1");
    auto* sync = qobject_cast<DataSyncWidgetEditorPage*>(view.currentPage());
    ASSERT_NE(sync, nullptr);
    EXPECT_FALSE(sync->isCreating());
    sync->onClose();
    EXPECT_FALSE(router.showsTopLevel());
}

TEST_F(AppRouterTest, PnlStatisticsEditorRouteOpensTheEditorAndGoesBackOnClose) {
    router.go("/dashboard/widgets/pnl_statistics/new?tab=custom1");
    auto* editor = qobject_cast<PnlStatisticsWidgetEditorPage*>(view.currentPage());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->objectName(), "PnlStatisticsWidgetEditorPage");
    EXPECT_TRUE(editor->isCreating());
    // The editor was reached with go, not push, and closing must still uncover the shell.
    editor->onClose();
    EXPECT_FALSE(router.showsTopLevel());
}

TEST(AppRoutes, BuildsLocationsThatResolveBack) {
    // The builders put the id in the path and the tab and orientation, in that order, in the
    // query. The literal texts pin the parameter names that the routes read back.
    EXPECT_EQ(AppRoutes::dashboardQuickFunctionsEditorFor("w1", "custom2", "landscape"),
              "/dashboard/widgets/quick_add/w1?tab=custom2&orientation=landscape");
    EXPECT_EQ(AppRoutes::dashboardCumulativePnlEditorFor("new", "home", "portrait"),
              "/dashboard/widgets/cumulative_pnl/new?tab=home&orientation=portrait");
    EXPECT_EQ(AppRoutes::transactionEdit("a1"), "/transactions/a1/edit");
    EXPECT_EQ(AppRoutes::accountDetail("acc"), "/accounts/acc");
    EXPECT_EQ(AppRoutes::assetDetail("AAPL"), "/assets/AAPL");
    EXPECT_EQ(AppRoutes::settingsMailDetail("m 1"), "/settings/mail/m%201");
    // An identifier can add neither segments nor a query.
    Router router(appRouterConfig([] { return RouteAccess{}; }));
    // Holds the characters that structure a location: slash, question mark, equals sign and
    // ampersand. Left unescaped, "a/b?c=d&e" would become two path segments and a query.
    const std::string odd = "a/b?c=d&e";
    // Goes the full way round: the builder escapes, the router splits and decodes, and the
    // parameter must equal the original text. Checking the route name as well shows that the
    // escaped id did not lead to another route.
    router.go(AppRoutes::transactionEdit(odd));
    EXPECT_EQ(router.currentEntry().state.name, "transactionsEdit");
    EXPECT_EQ(router.currentEntry().state.pathParameter("id"), odd);
    // Covers both halves of one location, an ampersand in the path id and a space in a query
    // value.
    router.go(AppRoutes::dashboardDailyPnlEditorFor("w&x", "tab one", "landscape"));
    EXPECT_EQ(router.currentEntry().state.pathParameter("instanceId"), "w&x");
    EXPECT_EQ(router.currentEntry().state.queryParameter("tab"), "tab one");
    router.go(AppRoutes::settingsCashAudit(odd));
    EXPECT_EQ(router.currentEntry().state.name, "settingsCashAudit");
    EXPECT_EQ(router.currentEntry().state.queryParameter("account"), odd);
    router.go(AppRoutes::accountDetail(odd));
    EXPECT_EQ(router.currentEntry().state.pathParameter("id"), odd);
}

TEST(RouterProvider, OneRouterPerContainerStartingAtHome) {
    ProviderContainer container;
    auto router = container.read(routerProvider);
    // Compares the shared pointers, so a second read must return the same router and with it the
    // same navigation state. A router rebuilt between reads would lose its stacks.
    EXPECT_EQ(router, container.read(routerProvider));
    EXPECT_EQ(router->currentLocation().toString(), "/");
    // With no overrides in the container, the provider's own access policy answers the guard, so
    // this also covers the link between that policy and the route table.
    router->go("/settings/taxonomy");  // hidden until the access policy says otherwise
    EXPECT_EQ(router->currentLocation().toString(), "/settings");
}

}  // namespace
}  // namespace qv
