/*
 * Builds the route table of the whole application and the provider that makes the router from it.
 * appRouterConfig() fills a shell with its branches and then adds the routes that stand outside
 * it; each route joins a path and a name to a builder that creates the page. Pages get their
 * navigation as callbacks holding a guarded pointer to the router, so a late click does nothing
 * once it is gone. Guarded routes carry a redirect that asks for the access policy at each
 * navigation, and without a readable policy it leads to the settings.
 */
#include "app/router/app_router.h"

#include "app/router/route_error_page.h"
#include "app/router/route_placeholder_page.h"
#include "app/router/routes.h"
#include "app/settings/navigation_settings_page.h"
#include "app/shell/app_shell.h"
#include "app/shell/nav_custom_tabs.h"
#include "core/localization/l10n_ext.h"
#include "core/text/number_text.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/write_failure.h"
#include "features/accounts/presentation/account_detail_page.h"
#include "features/accounts/presentation/accounts_page.h"
#include "features/accounts/presentation/platforms_page.h"
#include "features/accounts/presentation/portfolios_page.h"
#include "features/activities/presentation/activity_form_page.h"
#include "features/activities/presentation/duplicate_activities_page.h"
#include "features/activities/presentation/needs_review_page.h"
#include "features/activities/presentation/same_account_fx_dialog.h"
#include "features/activities/presentation/transactions_page.h"
#include "features/activities/presentation/transfer_review_page.h"
#include "features/assets/presentation/asset_detail_page.h"
#include "features/assets/presentation/asset_profiles_page.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_sync_page.h"
#include "features/dashboard/presentation/dashboard_view.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/data_overview_widget_editor_page.h"
#include "features/dashboard/presentation/data_sync_widget_editor_page.h"
#include "features/dashboard/presentation/holdings/holdings_chart_widget_editor_pages.h"
#include "features/dashboard/presentation/holdings/holdings_weight_widget_editor_page.h"
#include "features/dashboard/presentation/legacy_overview_page.h"
#include "features/dashboard/presentation/monthly_flow_widget_editor_page.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_widget_editor_page.h"
#include "features/dashboard/presentation/pnl/daily_pnl_widget_editor_page.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_widget_editor_page.h"
#include "features/dashboard/presentation/quick_functions_widget_editor_page.h"
#include "features/dashboard/presentation/widget_target_groups_page.h"
#include "features/dashboard/presentation/widget_targets_page.h"
#include "features/export/presentation/data_export_page.h"
#include "features/import/presentation/import_history_page.h"
#include "features/import/presentation/import_page.h"
#include "features/import/presentation/import_run_detail_page.h"
#include "features/limits/presentation/contribution_limits_page.h"
#include "features/mail/presentation/mail_inbox_page.h"
#include "features/mail/presentation/mail_model_list_page.h"
#include "features/mail/presentation/mail_review_page.h"
#include "features/portfolio/presentation/lots_page.h"
#include "features/portfolio/presentation/portfolio_home_page.h"
#include "features/portfolio/presentation/realized_gains_page.h"
#include "features/quotes/presentation/data_sources_page.h"
#include "features/quotes/presentation/fx_conflicts_page.h"
#include "features/quotes/presentation/quote_import_page.h"
#include "features/quotes/presentation/quote_list_page.h"
#include "features/reports/presentation/account_performance_page.h"
#include "features/reports/presentation/allocation_detail_page.h"
#include "features/reports/presentation/income_page.h"
#include "features/reports/presentation/net_worth_page.h"
#include "features/reports/presentation/pnl_calendar_page.h"
#include "features/reports/presentation/reports_page.h"
#include "features/reports/presentation/symbol_performance_page.h"
#include "features/settings/presentation/cash_audit_page.h"
#include "features/settings/presentation/developer_options_page.h"
#include "features/settings/presentation/health_page.h"
#include "features/settings/presentation/logs_page.h"
#include "features/settings/presentation/profiles_page.h"
#include "features/settings/presentation/settings_page.h"
#include "features/snapshots/presentation/holdings_snapshots_page.h"
#include "features/sync/presentation/data_sync_page.h"
#include "features/sync/presentation/devices_page.h"
#include "features/sync/presentation/pairing_page.h"
#include "features/sync/presentation/recovery_code_page.h"
#include "features/sync/presentation/sync_diagnostics_page.h"
#include "features/sync/presentation/sync_settings_page.h"
#include "features/taxonomy/presentation/taxonomy_page.h"
#include "features/taxonomy/presentation/unclassified_assets_page.h"
#include "l10n/generated/app_localizations.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/router/router.h"

#include <QPointer>

#include <map>

namespace qv {
namespace {

using Arguments = RoutePlaceholderPage::Arguments;
using ArgumentsFn = std::function<Arguments(const RouteState&)>;

// The builder keeps the pointer and not a copy of the text, so `pageName` must live as long as the
// route does. Without an `arguments` function the page gets an empty list.
PageBuilder placeholder(const char* pageName, ArgumentsFn arguments = {}) {
    return [pageName, arguments](const RouteState& state, Router&) -> QWidget* {
        return new RoutePlaceholderPage(pageName, state.location.toString(),
                                        arguments ? arguments(state) : Arguments{});
    };
}

// A route shown as a placeholder, with its children. Several callers use it for the path, name and
// children and then replace the builder with the real page; the page name given there is not
// shown.
RouteDefinition page(std::string path, std::string name, const char* pageName, ArgumentsFn arguments = {},
                     std::vector<RouteDefinition> children = {}) {
    RouteDefinition r;
    r.path = std::move(path);
    r.name = std::move(name);
    r.builder = placeholder(pageName, std::move(arguments));
    r.routes = std::move(children);
    return r;
}

// A route with a real page, without children or redirect; withChildren() and guarded() add those.
RouteDefinition built(std::string path, std::string name, PageBuilder builder) {
    RouteDefinition r;
    r.path = std::move(path);
    r.name = std::move(name);
    r.builder = std::move(builder);
    return r;
}

// A review list whose rows open their activity for editing above the list.
template <class ReviewPage>
PageBuilder reviewList() {
    return [](const RouteState&, Router& router) -> QWidget* {
        // The page keeps this callback and may call it much later, so it holds a guarded pointer
        // instead of the reference.
        QPointer<Router> r(&router);
        return new ReviewPage([r](const std::string& id) {
            if (r) r->push(AppRoutes::transactionEdit(id));
        });
    };
}

// Navigation calls that do nothing once the router is gone.
std::function<void(const std::string&)> pushOn(Router& router) {
    // The guarded pointer is copied into the returned function, which a page can therefore keep
    // without regard to how long the router lives.
    return [r = QPointer<Router>(&router)](const std::string& location) {
        if (r) r->push(location);
    };
}
std::function<void(const std::string&)> goOn(Router& router) {
    return [r = QPointer<Router>(&router)](const std::string& location) {
        if (r) r->go(location);
    };
}
// Back to where the page was opened from, or to `fallback` when it is the first; nothing once the router is gone.
void popOr(const QPointer<Router>& r, const std::string& fallback) {
    if (!r) return;
    // A review opened from the inbox has a page below it and pops back to it. The same review
    // opened directly by its location has none, and popping would leave nothing to show, so it
    // goes to `fallback`.
    if (r->canPop())
        r->pop();
    else
        r->go(fallback);
}

RouteDefinition withChildren(RouteDefinition r, std::vector<RouteDefinition> children) {
    // Replaces the children the route had; it does not add to them.
    r.routes = std::move(children);
    return r;
}

// A dashboard tab: the start page ("home") and the custom tab pages, titled as the navigation names them.
QWidget* dashboardPage(Router& router, const std::string& tabId) {
    DashboardView::Navigation nav;
    nav.push = pushOn(router);
    nav.go = goOn(router);
    // The title is a function and not a text: it reads the custom tabs when it is called, so a
    // renamed tab or another language gives a new title without a new page.
    auto* view = new DashboardView(
        tabId,
        [tabId](ProviderContainer& container, const AppLocalizations& l, DashboardOrientation orientation) {
            return dashboardTabLabel(l, container.read(navCustomTabsProvider), tabId, orientation);
        },
        nav);
    // The start page has a name of its own, while the custom tabs share one. Code that looks for a
    // particular custom tab cannot tell them apart by object name.
    view->setObjectName(tabId == "home" ? "DashboardHomePage" : "CustomTabPage");
    return view;
}

// The mail review page; it goes back to the inbox (which refreshes when shown again) once it is done.
QWidget* mailReviewRoute(std::optional<std::string> mailId, Router& router) {
    // No mail id opens the page without a stored mail, as the parse route does; an id opens that
    // mail.
    QPointer<Router> r(&router);
    // The flag handed to the callback is ignored: the page is left in the same way whatever it
    // says.
    return new MailReviewPage(std::move(mailId), {[r](bool) { popOr(r, "/settings/mail"); }});
}

// The activity form; after a save or delete it confirms and goes back to where it was opened from.
QWidget* activityFormRoute(std::optional<std::string> id, Router& router) {
    // Serves both the new and the edit route: no id means a new activity.
    QPointer<Router> r(&router);
    auto* page = new ActivityFormPage(std::move(id), {}, [r] {
        if (r) r->go("/settings/accounts");
    });
    page->setOnParse([r] {
        if (r) r->push("/settings/mail/parse");
    });
    // The close callback needs the page as the parent of its message, and so can be set only after
    // the page exists. It holds a guarded pointer because a page that owns a callback must not
    // rely on itself still being there.
    QPointer<ActivityFormPage> self(page);
    page->setOnClose([r, self](ActivityFormResult result) {
        if (self) {
            // The message comes before the navigation below, while the page is still in its
            // window. A result other than `deleted` is reported as saved.
            const AppLocalizations& l10n = l10nOrEnglish(self);
            AppSnackbar::show(self, result == ActivityFormResult::deleted ? l10n.activityDeleted() : l10n.activitySaved());
        }
        popOr(r, "/transactions");
    });
    return page;
}

// The portfolio home, the root of its branch and a full-window page of its own.
QWidget* portfolioHomeRoute(const RouteState&, Router& router) {
    PortfolioHomePage::Navigation nav;
    nav.push = pushOn(router);
    nav.go = goOn(router);
    // Gives the page a location for an asset id instead of navigating itself.
    nav.assetRoute = [](const std::string& id) { return AppRoutes::assetDetail(id); };
    return new PortfolioHomePage(std::move(nav));
}

// The reports overview; its report pages open above it, wherever it is shown.
QWidget* reportsRoute(const RouteState&, Router& router) {
    return new ReportsPage(pushOn(router), summaryReportCards());
}

// The taxonomy page and, below it, the unclassified assets.
RouteDefinition taxonomyRoute() {
    // Child paths are relative: "unclassified" below "taxonomy" below "/settings" is reached as
    // /settings/taxonomy/unclassified.
    RouteDefinition taxonomy = built("taxonomy", "settingsTaxonomy", [](const RouteState&, Router& router) -> QWidget* {
        return new TaxonomyPage(pushOn(router));
    });
    taxonomy.routes.push_back(built("unclassified", "settingsTaxonomyUnclassified",
                                    [](const RouteState&, Router&) -> QWidget* { return new UnclassifiedAssetsPage; }));
    return taxonomy;
}

// A redirect that returns nothing lets the navigation through; a location sends it there instead.
// `access` is called inside the redirect and not here, so a feature switched on later is open at
// the next navigation.
RouteRedirect guardExperimental(std::function<RouteAccess()> access, std::string key) {
    return [access, key](const RouteState&) -> std::optional<std::string> {
        const auto policy = access();
        // An empty function is tested for first, because calling it would throw. A default
        // RouteAccess, as given when the container is gone, therefore counts as a refusal.
        if (policy.canSeeFeature && policy.canSeeFeature(key)) return std::nullopt;
        return "/settings";
    };
}

// The same pattern as guardExperimental(), with the developer unlock in place of a feature key.
RouteRedirect guardDeveloper(std::function<RouteAccess()> access) {
    return [access](const RouteState&) -> std::optional<std::string> {
        const auto policy = access();
        if (policy.developerUnlocked && policy.developerUnlocked()) return std::nullopt;
        return "/settings";
    };
}

RouteDefinition guarded(RouteDefinition r, RouteRedirect redirect) {
    // A route holds one redirect, so guarding it a second time would replace the first guard and
    // not combine the two.
    r.redirect = std::move(redirect);
    return r;
}

// Reads the editor's address. "/dashboard/widgets/daily_pnl/7?tab=custom2&orientation=landscape"
// gives instance 7, tab custom2 and landscape; without the query it gives tab home and portrait.
Arguments editorArguments(const RouteState& s) {
    const auto orientation = s.queryParameter("orientation");
    return {{"instanceId", s.pathParameter("instanceId").value_or("")},
            {"tabId", s.queryParameter("tab").value_or("home")},
            // An unrecognised or absent orientation reads as portrait.
            {"orientation", orientation == std::optional<std::string>("landscape") ? "landscape" : "portrait"}};
}

// A widget kind's own editor: an existing widget saves and closes; a new one is added to its tab.
template <class EditorPage>
QWidget* widgetEditorRoute(const RouteState& s, Router& router) {
    // Put into a map to look the values up by name. editorArguments() sets all three names, so the
    // lookups below find them, at worst with an empty instance id.
    std::map<std::string, std::string> args;
    for (const auto& [name, value] : editorArguments(s)) args[name] = value;
    const auto orientation = args["orientation"] == "landscape" ? DashboardOrientation::landscape
                                                                : DashboardOrientation::portrait;
    auto* page = new EditorPage(args["instanceId"], args["tabId"], orientation);
    QPointer<Router> r(&router);
    // Both callbacks are stored in the page itself, so they refer to it through a guarded pointer.
    QPointer<EditorPage> self(page);
    const auto leave = [r] { popOr(r, "/"); };
    page->onClose = leave;
    // Tab and orientation come from the route and not from the draft: they say where the editor
    // was opened, and so where the new widget belongs. They are copied, since `args` is gone by
    // the time this runs.
    page->onDraft = [self, leave, tabId = args["tabId"], orientation](const DashboardWidgetDraft& draft) {
        // Without a page or a container there is nothing to add the widget to; the editor is still
        // left below.
        if (auto* container = self ? ProviderScope::of(self) : nullptr) {
            DashboardNewWidget n;
            // A type unknown to the registry yields no definition, and then no widget is added.
            n.definition = dashboardWidgetRegistry().find(draft.type);
            n.accentColor = draft.accentColor;
            n.dataSource = draft.dataSource;
            n.logicalId = draft.logicalId;
            n.props = draft.props;
            n.size = draft.size;
            n.orientation = orientation;
            n.tabId = tabId;
            // A failed save is shown in the window; the widget stays on the dashboard for this run, so the
            // editor closes all the same rather than invite a second copy.
            if (n.definition) runWrite(self, [&] { container->read(dashboardWorkspaceProvider.notifier())->addWidget(n); });
        }
        // Outside the condition, so the editor closes whether or not a widget was added.
        leave();
    };
    return page;
}

}  // namespace

const Provider<RouteAccess> routeAccessProvider{
    "routeAccessProvider", [](Ref& ref) {
        // Read at the moment of each navigation, never watched: an open page stays open when its
        // feature is switched off. A policy that cannot be read hides what it guards.
        QPointer<ProviderContainer> container(&ref.container());
        // The one place where the policy is read. A missing container and a failed read both give
        // no value, which the two functions below turn into a refusal.
        auto policy = [container]() -> std::optional<AccessPolicy> {
            if (!container) return std::nullopt;
            try {
                return container->read(accessPolicyProvider);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
        RouteAccess access;
        // Reads the policy anew in each call. A guard holding this function follows a changed
        // setting without the router being built again.
        access.canSeeFeature = [policy](const std::string& key) {
            const auto p = policy();
            return p && p->canSeeFeature(key);
        };
        access.developerUnlocked = [policy] {
            const auto p = policy();
            return p && p->state().developerUnlocked();
        };
        return access;
    }};

// Takes a function and not a RouteAccess, so that the guards ask at navigation time. The branches
// are added in this order: home, portfolio, transactions, reports, settings, three custom tabs,
// developer.
RouterConfig appRouterConfig(std::function<RouteAccess()> access) {
    RouterConfig config;
    config.initialLocation = "/";
    config.redirectLimit = 5;
    config.errorBuilder = [](const RouteState&, Router& router) -> QWidget* { return new RouteErrorPage(router); };

    // Capturing by reference is enough, as the helper is used only during this call. The guard it
    // returns holds its own copies of `access` and the key.
    const auto experimental = [&](const char* key) { return guardExperimental(access, key); };

    ShellRouteDefinition shell;
    shell.branches.push_back(built("/", "dashboard", [](const RouteState&, Router& router) -> QWidget* {
        return dashboardPage(router, "home");
    }));
    shell.branches.push_back(built("/portfolio", "portfolio", portfolioHomeRoute));
    shell.branches.push_back(
        page("/transactions", "transactions", "TransactionsPage", {},
             {
                 built("new", "transactionsNew",
                       [](const RouteState&, Router& router) { return activityFormRoute(std::nullopt, router); }),
                 built("import", "transactionsImport",
                       [](const RouteState&, Router& router) -> QWidget* {
                           // Needed beside goOn() because the page also asks whether it can pop,
                           // for which there is no shared helper. With the router gone, canPop
                           // answers false.
                           QPointer<Router> r(&router);
                           ImportPage::Navigation nav;
                           nav.canPop = [r] { return r && r->canPop(); };
                           nav.pop = [r] {
                               if (r) r->pop();
                           };
                           nav.go = goOn(router);
                           return new ImportPage(std::move(nav));
                       }),
                 built(":id/edit", "transactionsEdit",
                       [](const RouteState& s, Router& router) {
                           // For /transactions/42/edit the form receives "42". The optional is
                           // passed on as it is, and an empty one would mean a new activity.
                           return activityFormRoute(s.pathParameter("id"), router);
                       }),
             }));
    // Puts the real page in place of the placeholder and leaves path, name and children alone.
    // back() is the branch just added, so this has to come before the next push_back.
    shell.branches.back().builder = [](const RouteState&, Router& router) -> QWidget* {
        QPointer<Router> r(&router);
        TransactionsPage::Navigation nav;
        nav.openForm = [r](const std::string& id) {
            // An empty id stands for a new activity: "" opens /transactions/new, while "42" opens
            // the edit route for 42.
            if (r) r->push(id.empty() ? std::string("/transactions/new") : AppRoutes::transactionEdit(id));
        };
        nav.openImport = [r] {
            if (r) r->push("/transactions/import");
        };
        nav.goToAccounts = [r] {
            if (r) r->go("/settings/accounts");
        };
        nav.openExchange = showSameAccountFxDialog;
        return new TransactionsPage(std::move(nav));
    };
    RouteDefinition reports = built("/reports", "reports", reportsRoute);
    // Sets all children at once. Of these reports only the realized gains have a route name; the
    // others are reached by path alone.
    reports.routes = {built("income", "", [](const RouteState&, Router&) -> QWidget* { return new IncomePage; }),
                      built("net-worth", "", [](const RouteState&, Router&) -> QWidget* { return new NetWorthPage; }),
                      built("accounts", "",
                            [](const RouteState&, Router&) -> QWidget* { return new AccountPerformancePage; }),
                      built("daily-pnl", "", [](const RouteState&, Router&) -> QWidget* { return new DailyPnlPage; }),
                      built("symbol", "",
                            [](const RouteState&, Router& router) -> QWidget* {
                                QPointer<Router> r(&router);
                                return new SymbolPerformancePage([r](const std::string& id) {
                                    if (r) r->push(AppRoutes::assetDetail(id));
                                });
                            }),
                      built("realized", "reportsRealized",
                            [](const RouteState&, Router&) -> QWidget* { return new RealizedGainsPage; }),
                      built("allocation", "", [](const RouteState& s, Router&) -> QWidget* {
                          // Without a query the page is opened with the group "class" and the key
                          // "unknown".
                          return new AllocationDetailPage(s.queryParameter("group").value_or("class"),
                                                          s.queryParameter("key").value_or("unknown"));
                      })};
    shell.branches.push_back(std::move(reports));
    // A route without a page. Its redirect names a target in both cases, so nothing has to be
    // built for it: /settings/developer leads to /developer when developer access is unlocked and
    // to /settings otherwise.
    RouteDefinition settingsDeveloper;
    settingsDeveloper.path = "developer";
    settingsDeveloper.name = "settingsDeveloper";
    // Written out instead of using guardDeveloper(), which would let an unlocked visitor through
    // to a page this route does not have.
    settingsDeveloper.redirect = [access](const RouteState&) -> std::optional<std::string> {
        const auto policy = access();
        return policy.developerUnlocked && policy.developerUnlocked() ? "/developer" : "/settings";
    };
    shell.branches.push_back(page(
        "/settings", "settings", "SettingsPage", {},
        {
            built("accounts", "settingsAccounts",
                  [](const RouteState&, Router& router) -> QWidget* {
                      QPointer<Router> r(&router);
                      return new AccountsPage([r](const std::string& id) {
                          if (r) r->push(AppRoutes::accountDetail(id));
                      });
                  }),
            guarded(built("platforms", "settingsPlatforms",
                          [](const RouteState&, Router&) -> QWidget* { return new PlatformsPage; }),
                    experimental("experimental.platformManagement")),
            built("portfolios", "settingsPortfolios",
                  [](const RouteState&, Router&) -> QWidget* { return new PortfoliosPage; }),
            guarded(built("assets", "settingsAssets",
                          [](const RouteState&, Router& router) -> QWidget* {
                              // The asset page is a route outside the shell, pushed from here by
                              // its id.
                              QPointer<Router> r(&router);
                              return new AssetProfilesPage([r](const std::string& id) {
                                  if (r) r->push(AppRoutes::assetDetail(id));
                              });
                          }),
                    experimental("experimental.assetClassification")),
            guarded(taxonomyRoute(), experimental("experimental.taxonomyManagement")),
            withChildren(built("sync", "settingsSync",
                               [](const RouteState&, Router& router) -> QWidget* {
                                   return new SyncSettingsPage(pushOn(router));
                               }),
                 {
                     built("pairing", "settingsSyncPairing",
                           [](const RouteState&, Router&) -> QWidget* { return new PairingPage(false); }),
                     built("recovery", "settingsSyncRecovery",
                           [](const RouteState&, Router&) -> QWidget* { return new RecoveryCodePage; }),
                     built("devices", "settingsSyncDevices",
                           [](const RouteState&, Router&) -> QWidget* { return new DevicesPage; }),
                     built("diagnostics", "settingsSyncDiagnostics",
                           [](const RouteState& s, Router&) -> QWidget* {
                               // True only for "?focus=issues"; a missing focus or another value
                               // gives false.
                               return new SyncDiagnosticsPage(s.queryParameter("focus") ==
                                                              std::optional<std::string>("issues"));
                           }),
                 }),
            built("logs", "settingsLogs", [](const RouteState&, Router&) -> QWidget* { return new LogsPage; }),
            built("health", "settingsHealth",
                  [](const RouteState&, Router& router) -> QWidget* {
                      return new HealthPage(pushOn(router));
                  }),
            built("cash-audit", "settingsCashAudit",
                  [](const RouteState& s, Router& router) -> QWidget* {
                      // The optional goes to the page unchanged, so that it can tell no account
                      // from an empty one.
                      return new CashAuditPage(s.queryParameter("account"), pushOn(router));
                  }),
            built("data-sources", "settingsDataSources",
                  [](const RouteState&, Router&) -> QWidget* { return new DataSourcesPage; }),
            built("widget-target-groups", "settingsWidgetTargetGroups",
                  [](const RouteState&, Router& router) -> QWidget* {
                      return new WidgetTargetGroupsPage(std::nullopt, pushOn(router));
                  }),
            [] {
                // Built in a function called on the spot, because the child is added in a
                // statement of its own, which an initialiser list cannot hold.
                RouteDefinition imports = built("imports", "settingsImports",
                                                [](const RouteState&, Router& router) -> QWidget* {
                                                    return new ImportHistoryPage(pushOn(router));
                                                });
                imports.routes.push_back(built(":id", "", [](const RouteState& s, Router&) -> QWidget* {
                    // The id comes from the last path segment: /settings/imports/12 shows run 12.
                    return new ImportRunDetailPage(s.pathParameter("id").value_or(""));
                }));
                return imports;
            }(),
            built("holdings", "settingsHoldings",
                  [](const RouteState&, Router&) -> QWidget* { return new HoldingsSnapshotsPage; }),
            built("lots", "settingsLots", [](const RouteState&, Router&) -> QWidget* { return new LotsPage; }),
            built("fx-conflicts", "settingsFxConflicts",
                  [](const RouteState&, Router&) -> QWidget* { return new FxConflictsPage; }),
            built("quote-import", "settingsQuoteImport",
                  [](const RouteState&, Router&) -> QWidget* { return new QuoteImportPage; }),
            built("quotes", "settingsQuotes", [](const RouteState&, Router&) -> QWidget* { return new QuoteListPage; }),
            guarded(built("export", "settingsExport",
                          [](const RouteState&, Router&) -> QWidget* { return new DataExportPage; }),
                    experimental("experimental.dataExport")),
            built("review", "settingsReview", reviewList<NeedsReviewPage>()),
            built("duplicates", "", [](const RouteState&, Router&) -> QWidget* { return new DuplicateActivitiesPage; }),
            built("transfers", "", reviewList<TransferReviewPage>()),
            built("limits", "", [](const RouteState&, Router&) -> QWidget* { return new ContributionLimitsPage; }),
            built("profiles", "", [](const RouteState&, Router&) -> QWidget* { return new ProfilesPage; }),
            settingsDeveloper,
        }));
    // Replaces the placeholder of the settings branch just added. As with the transactions, it
    // must come before another branch is appended.
    shell.branches.back().builder = [](const RouteState&, Router& router) -> QWidget* {
        return new SettingsPage({pushOn(router), goOn(router)});
    };
    // Slot 2 gives the path /custom/2, the route name custom2 and the tab id custom2. The tab id
    // is what dashboardPage() looks up, so path, name and id have to stay in step.
    for (int slot = 1; slot <= 3; ++slot) {
        const auto s = intText(slot);
        // The slot text is captured by value, since the builder runs long after the loop has
        // ended.
        shell.branches.push_back(built("/custom/" + s, "custom" + s, [s](const RouteState&, Router& router) -> QWidget* {
            return dashboardPage(router, "custom" + s);
        }));
    }
    // Parent and child each carry the developer guard, so opening /developer/widget-targets
    // directly is checked on the child route itself.
    shell.branches.push_back(guarded(
        page("/developer", "developer", "DeveloperOptionsPage", {},
             {guarded(built("widget-targets", "developerWidgetTargets",
                            [](const RouteState&, Router&) -> QWidget* { return new WidgetTargetsPage; }),
                      guardDeveloper(access))}),
        guardDeveloper(access)));
    // Sets only the builder; the redirect added by guarded() stays on the route.
    shell.branches.back().builder = [](const RouteState&, Router& router) -> QWidget* {
        return new DeveloperOptionsPage(pushOn(router), goOn(router));
    };
    // Called with the content to frame, which it puts into the application shell.
    shell.builder = [](Router& router, QWidget* content) -> QWidget* { return new AppShell(router, content); };
    config.shell = std::move(shell);

    // The routes from here on stand beside the shell and not in one of its branches. Some begin
    // with /settings/ all the same: they are full paths, so the children of the settings branch
    // must not use the segments dashboard-sync, data-sync, mail or navigation.
    auto& routes = config.routes;
    routes.push_back(built("/settings/dashboard-sync", "settingsDashboardSync",
                           [](const RouteState&, Router& router) -> QWidget* {
                               return new DashboardSyncPage(goOn(router));
                           }));
    routes.push_back(built("/settings/data-sync", "settingsDataSync", [](const RouteState&, Router& router) -> QWidget* {
        return new DataSyncPage({pushOn(router), goOn(router)});
    }));
    // ":id" fits the words "models" and "parse" as well, so keep the fixed segments ahead of it in
    // the list. The placeholder named here is replaced further down.
    RouteDefinition mail = page("/settings/mail", "settingsMail", "MailInboxPage", {},
             {
                 built("models", "settingsMailModels",
                       [](const RouteState&, Router&) -> QWidget* { return new MailModelListPage(); }),
                 built("parse", "settingsMailParse",
                       [](const RouteState&, Router& router) -> QWidget* { return mailReviewRoute(std::nullopt, router); }),
                 built(":id", "settingsMailDetail",
                       [](const RouteState& s, Router& router) -> QWidget* {
                           // The fallback to an empty text keeps the optional filled. No value
                           // would open the page as the parse route does, without a mail.
                           return mailReviewRoute(s.pathParameter("id").value_or(""), router);
                       }),
             });
    // Has to be set before the route is moved into the list below.
    mail.builder = [](const RouteState&, Router& router) -> QWidget* {
        QPointer<Router> r(&router);
        MailInboxPage::Navigation nav;
        nav.push = pushOn(router);
        nav.openMail = [r](const std::string& id) {
            if (r) r->push(AppRoutes::settingsMailDetail(id));
        };
        return new MailInboxPage(nav);
    };
    routes.push_back(std::move(mail));
    routes.push_back(built("/settings/navigation", "settingsNavigation", [](const RouteState&, Router& router) -> QWidget* {
        return new NavigationSettingsPage(pushOn(router));
    }));
    RouteDefinition accountDetail = built("/accounts/:id", "accountDetail", [](const RouteState& s, Router& router) -> QWidget* {
        AccountDetailPage::Navigation nav;
        nav.push = pushOn(router);
        // The activity form opens above the account page, which is there again, refreshed, when it closes.
        nav.activityRoute = [](const std::string& id) { return AppRoutes::transactionEdit(id); };
        nav.assetRoute = [](const std::string& id) { return AppRoutes::assetDetail(id); };
        // Leads to the cash audit in the settings branch, from a page that itself stands outside
        // the shell.
        nav.cashAuditRoute = [](const std::string& id) { return AppRoutes::settingsCashAudit(id); };
        return new AccountDetailPage(s.pathParameter("id").value_or(""), std::move(nav));
    });
    routes.push_back(std::move(accountDetail));
    routes.push_back(built("/assets/:id", "assetDetail", [](const RouteState& s, Router& router) -> QWidget* {
        AssetDetailPage::Navigation nav;
        nav.push = pushOn(router);
        nav.activityRoute = [](const std::string& id) { return AppRoutes::transactionEdit(id); };
        // A missing id becomes an empty text, so the page is created in that case too and has to
        // cope with an id that matches nothing.
        return new AssetDetailPage(s.pathParameter("id").value_or(""), std::move(nav));
    }));
    // One editor route per widget kind, as the registry lists them.
    using EditorBuilder = QWidget* (*)(const RouteState&, Router&);
    // Maps a widget type to its editor. The keys must equal the registry's types exactly: a
    // misspelt one is never found, and its widget gets the placeholder instead. The table is made
    // on the first call and kept, as it holds plain function pointers and nothing of a particular
    // router.
    static const std::map<std::string, EditorBuilder> editors = {
        {"quick_add", widgetEditorRoute<QuickFunctionsWidgetEditorPage>},
        {"monthly_flow", widgetEditorRoute<MonthlyFlowWidgetEditorPage>},
        {"holdings_weight", widgetEditorRoute<HoldingsWeightWidgetEditorPage>},
        {"daily_pnl", widgetEditorRoute<DailyPnlWidgetEditorPage>},
        {"cumulative_pnl", widgetEditorRoute<CumulativePnlWidgetEditorPage>},
        {"data_overview", widgetEditorRoute<DataOverviewWidgetEditorPage>},
        {"data_sync", widgetEditorRoute<DataSyncWidgetEditorPage>},
        {"holdings_detail", widgetEditorRoute<HoldingsDetailWidgetEditorPage>},
        {"holdings_pnl", widgetEditorRoute<HoldingsPnlWidgetEditorPage>},
        {"pnl_statistics", widgetEditorRoute<PnlStatisticsWidgetEditorPage>},
    };
    // The registry decides which routes exist and the table above only which page they show. An
    // editor for a type the registry does not list gets no route.
    for (const auto& kind : dashboardWidgetRegistry().definitions()) {
        // The type daily_pnl gives /dashboard/widgets/daily_pnl/:instanceId, the address
        // editorArguments() reads.
        const std::string location = "/dashboard/widgets/" + kind.type + "/:instanceId";
        if (const auto editor = editors.find(kind.type); editor != editors.end()) {
            routes.push_back(built(location, kind.editorRouteName, editor->second));
            continue;
        }
        // A kind without an editor of its own still gets a route, with a placeholder that lists
        // the parsed arguments. The builder keeps the pointer to the page name, so the registry's
        // entry has to outlive the router.
        routes.push_back(page(location, kind.editorRouteName,
                              kind.editorPageName.c_str(), editorArguments));
    }
    routes.push_back(built("/legacy/overview", "legacyOverview", [](const RouteState&, Router& router) -> QWidget* {
        QPointer<Router> r(&router);
        DashboardPage::Navigation nav;
        nav.push = pushOn(router);
        nav.go = goOn(router);
        // Opens an asset from its id, while `push` and `go` take a finished location.
        nav.openAsset = [r](const std::string& id) {
            if (r) r->push(AppRoutes::assetDetail(id));
        };
        return new DashboardPage(std::move(nav));
    }));
    // The same builders as the portfolio and reports branches, here outside the shell. A change to
    // either page function shows in both places.
    routes.push_back(built("/legacy/portfolio", "legacyPortfolio", portfolioHomeRoute));
    routes.push_back(built("/legacy/reports", "legacyReports", reportsRoute));
    return config;
}

// Makes the router once from the table. The access is read through the container and not watched,
// because a watched change would create the provider's value again, and a new router would lose
// the pages that are open.
const Provider<std::shared_ptr<Router>> routerProvider{"routerProvider", [](Ref& ref) {
                                                           // The router is shared and can outlive the
                                                           // container, so its guards must not hold a plain
                                                           // reference.
                                                           QPointer<ProviderContainer> container(&ref.container());
                                                           auto access = [container]() -> RouteAccess {
                                                               // The empty RouteAccess has no functions set. The
                                                               // guards take that as a refusal and redirect to
                                                               // /settings.
                                                               if (!container) return {};
                                                               return container->read(routeAccessProvider);
                                                           };
                                                           return std::make_shared<Router>(appRouterConfig(access));
                                                       }};

}  // namespace qv
