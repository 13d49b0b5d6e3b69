/*
 * Runs the whole shell inside ShellFixture and looks at it from outside: routes and sizes are set,
 * taps and keys are simulated, and the page, the selected entry and the navigation widgets are
 * read back. Provider overrides in the options stand in for the session, the unread count, sync
 * and quotes, and must be added before the fixture is built. Queued work runs in drain(), so a
 * check right after a provider has been set needs one first. Some tests also save pictures in
 * light and dark.
 */
#include "app/shell/app_shell.h"

#include "app/router/route_error_page.h"
#include "app/shell/shell_keepers.h"
#include "app/shell/app_navigation.h"
#include "app/shell/sync_error_banner.h"
#include "features/sync/presentation/sync_key_gate_page.h"
#include "core/widgets/state_message.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"
#include "support/log_capture.h"

#include "app/router/route_placeholder_page.h"
#include "app/shell/database_maintenance_overlay.h"
#include "app/shell/grouped_nav_bar.h"
#include "app/shell/grouped_nav_rail.h"
#include "app/shell/nav_item_button.h"
#include "core/preferences/preferences_service.h"
#include "core/widgets/floating_nav_inset.h"
#include "core/widgets/overlay_host.h"
#include "core/widgets/pin_dialog.h"
#include "platform/database/database_maintenance_state.h"
#include "platform/exposure/exposure_controller.h"
#include "support/app_shell_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QLabel>

namespace qv {
namespace {

using testing::drain;
using testing::ShellFixture;
using testing::ShellFixtureOptions;

// The assertion ends only this helper, not the calling test, which goes on with the failure
// recorded.
void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton);
    drain();
}

// Replaces a seed already present in the options. The stored JSON has to be in the preferences
// before the shell builds, since the developer entry depends on it.
ShellFixtureOptions developerUnlocked(ShellFixtureOptions o = {}) {
    o.seed = [](testing::AppLockEnvironment& env) {
        env.preferences()->setFeatureExposureJson(R"({"version":1,"developerUnlocked":true})");
    };
    return o;
}

TEST(AppShell, BarBelow900RailFrom900ExtendedFrom1200) {
    ShellFixture f;
    auto* shell = f.shell();
    ASSERT_NE(shell, nullptr);
    // 899 is the last width with a bar; 900 and 1200 below are the first widths of the next two
    // layouts.
    f.resize(899, 700);
    EXPECT_EQ(shell->navLayout(), NavLayout::bar);
    EXPECT_TRUE(shell->navBar()->isVisible());
    EXPECT_FALSE(shell->navRail()->isVisible());
    EXPECT_EQ(FloatingNavInset::of(f.page()), 88);
    // The bar floats over the content, centred, 16 above the bottom edge.
    const QRect bar = shell->navBar()->geometry();
    // QRect::bottom() is one less than the lower edge, hence the + 1. Without the shadow margin
    // the visible bar ends at 684.
    EXPECT_EQ(bar.bottom() + 1 - GroupedNavBar::kShadowMargin, 700 - 16);
    // The middle of 899 falls between pixels, so one pixel of difference is allowed.
    EXPECT_LE(std::abs(bar.center().x() - 899 / 2), 1);
    f.save("shell_bar_light");

    f.resize(900, 700);
    EXPECT_EQ(shell->navLayout(), NavLayout::rail);
    EXPECT_FALSE(shell->navBar()->isVisible());
    EXPECT_EQ(shell->navRail()->width(), 88);
    EXPECT_EQ(FloatingNavInset::of(f.page()), 0);
    f.save("shell_rail_light");

    f.resize(1200, 760);
    EXPECT_EQ(shell->navLayout(), NavLayout::extendedRail);
    EXPECT_EQ(shell->navRail()->width(), 244);
    f.save("shell_rail_extended_light");

    // A top-level page covers the shell and has no inset.
    f.go("/accounts/a1");
    EXPECT_EQ(f.page()->objectName(), "AccountDetailPage");
    EXPECT_EQ(FloatingNavInset::of(f.page()), 0);
    EXPECT_FALSE(shell->isVisible());
}

TEST(AppShell, DarkRenderings) {
    ShellFixtureOptions o;
    o.themeMode = ThemeMode::dark;
    ShellFixture f(o);
    f.resize(1280, 800);
    f.go("/settings");
    f.save("shell_rail_extended_dark");
    f.resize(420, 820);
    f.save("shell_bar_dark");
    EXPECT_EQ(f.shell()->navLayout(), NavLayout::bar);
}

TEST(AppShell, NavigationButtonsLiveOnAcrossRoutesAndResizesAndArrowsMoveInTheRail) {
    ShellFixture f(developerUnlocked());
    f.app.activateWindow();
    // A widget reports hasFocus() only in the active window, so the window is activated before the
    // keys are tried.
    QApplication::setActiveWindow(&f.app);
    f.resize(1280, 800);
    auto* rail = f.shell()->navRail();
    NavItemButton* transactions = rail->item("nav.transactions");
    ASSERT_NE(transactions, nullptr);
    // The QPointer turns null if the button is destroyed. Comparing addresses alone could miss
    // that, as a new button may get the old address.
    const QPointer<NavItemButton> kept(transactions);
    transactions->setFocus(Qt::TabFocusReason);
    drain();
    // Route changes and resizes (compact and extended) re-style the same buttons; the focus stays.
    f.go("/transactions");
    f.go("/settings");
    f.resize(1000, 800);
    f.resize(1300, 800);
    ASSERT_TRUE(kept);
    EXPECT_EQ(rail->item("nav.transactions"), transactions);
    EXPECT_TRUE(transactions->hasFocus());
    EXPECT_EQ(rail->item("nav.mine")->isSelected(), true);

    // Up and Down walk the items in the order shown, Home and End jump to the ends.
    const auto ids = rail->itemIds();
    QTest::keyClick(transactions, Qt::Key_Up);
    EXPECT_TRUE(rail->item("nav.developer")->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    EXPECT_TRUE(rail->item(ids.front())->hasFocus());
    // Up on the first item stays there, so the walk does not wrap round to the end.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_TRUE(rail->item(ids.front())->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_TRUE(rail->item(ids.back())->hasFocus());
    // Enter opens the focused entry.
    rail->item("nav.mine")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    drain();
    EXPECT_EQ(f.router().currentLocation().path, "/settings");
    // Two steps down from the mine head pass the developer entry and reach the transactions, the
    // order in which buildNavEntries() lists the mine tabs.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    drain();
    EXPECT_EQ(f.router().currentLocation().path, "/transactions");
    EXPECT_TRUE(rail->item("nav.transactions")->hasFocus());

    // The bar keeps its items too, and Left and Right move between them.
    f.resize(600, 800);
    auto* bar = f.shell()->navBar();
    NavItemButton* head = bar->item("nav.mine");
    ASSERT_NE(head, nullptr);
    f.go("/settings");
    EXPECT_EQ(bar->item("nav.mine"), head);
    head->setFocus(Qt::TabFocusReason);
    QTest::keyClick(head, Qt::Key_Left);
    EXPECT_FALSE(head->hasFocus());
    EXPECT_TRUE(qobject_cast<NavItemButton*>(QApplication::focusWidget()) != nullptr);
}

TEST(AppShell, FocusRingRenderingsOnTheNavigation) {
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        ShellFixtureOptions o;
        o.themeMode = mode;
        ShellFixture f(o);
        f.app.activateWindow();
        QApplication::setActiveWindow(&f.app);
        f.resize(1280, 800);
        f.go("/settings");
        auto* rail = f.shell()->navRail();
        rail->item("nav.dashboard")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        drain();
        const char* suffix = mode == ThemeMode::dark ? "_dark" : "_light";
        EXPECT_FALSE(f.save(QString("kit_focus_nav_item") + suffix).isEmpty());
        // The selected item focused: the ring stands apart from the selection's fill.
        rail->item("nav.mine")->setFocus(Qt::TabFocusReason);
        drain();
        EXPECT_FALSE(f.save(QString("kit_focus_nav_selected") + suffix).isEmpty());
    }
}

// Guards the pairing of routes and entries: each row names a location, the page it must open and
// the entry it must select, with "" for pages that belong to no entry. Nested locations such as
// "/transactions/x1/edit" select the entry they lie under.
TEST(AppShell, EveryShellLocationSelectsItsEntry) {
    ShellFixture f(developerUnlocked());
    const struct {
        const char* location;
        const char* page;
        const char* selected;
    } cases[] = {
        {"/", "DashboardHomePage", "nav.dashboard"},
        {"/custom/1", "CustomTabPage", "nav.custom.1"},
        {"/custom/2", "CustomTabPage", "nav.custom.2"},
        {"/custom/3", "CustomTabPage", "nav.custom.3"},
        {"/portfolio", "PortfolioHomePage", ""},
        {"/transactions", "TransactionsPage", "nav.transactions"},
        {"/transactions/new", "ActivityFormPage", "nav.transactions"},
        {"/transactions/import", "ImportPage", "nav.transactions"},
        {"/transactions/x1/edit", "ActivityFormPage", "nav.transactions"},
        {"/reports", "ReportsPage", ""},
        {"/reports/income", "IncomePage", ""},
        {"/reports/allocation", "AllocationDetailPage", ""},
        {"/settings", "SettingsPage", "nav.mine"},
        {"/settings/accounts", "AccountsPage", "nav.mine"},
        {"/settings/sync/devices", "DevicesPage", "nav.mine"},
        {"/settings/sync/diagnostics?focus=issues", "SyncDiagnosticsPage", "nav.mine"},
        {"/settings/imports/r1", "ImportRunDetailPage", "nav.mine"},
        {"/settings/cash-audit", "CashAuditPage", "nav.mine"},
        {"/settings/profiles", "ProfilesPage", "nav.mine"},
        {"/developer", "DeveloperOptionsPage", "nav.developer"},
        {"/developer/widget-targets", "WidgetTargetsPage", "nav.developer"},
    };
    for (const auto& c : cases) {
        f.go(c.location);
        ASSERT_NE(f.page(), nullptr) << c.location;
        EXPECT_EQ(f.page()->objectName().toStdString(), c.page) << c.location;
        EXPECT_EQ(f.shell()->selectedId().value_or(""), c.selected) << c.location;
        if (*c.selected) {
            // refreshNavigation() fills the rail only in the rail layouts, so this relies on the
            // fixture starting at least 900 wide. The developer rows also need the unlocked seed,
            // or the item would be missing.
            auto* item = f.shell()->navRail()->item(c.selected);
            ASSERT_NE(item, nullptr) << c.location;
            EXPECT_TRUE(item->isSelected()) << c.location;
        }
    }
}

// Follows navTap() through the router: a tap on another branch keeps that branch's stack, a tap on
// the current branch resets it, and a group head resets in both cases.
TEST(AppShell, BranchStacksAreKeptAcrossTabTapsAndASecondTapResets) {
    ShellFixture f;
    f.resize(1280, 800);
    f.go("/transactions/import");
    click(f.shell()->navRail()->item("nav.mine"));
    EXPECT_EQ(f.page()->objectName(), "SettingsPage");
    f.go("/settings/sync/devices");
    // The page pointer is kept to show later that the very same widget returns, not a new page for
    // the same location.
    auto* devices = f.page();
    click(f.shell()->navRail()->item("nav.transactions"));
    EXPECT_EQ(f.page()->objectName(), "ImportPage");  // where the user left it
    click(f.shell()->navRail()->item("nav.transactions"));
    EXPECT_EQ(f.page()->objectName(), "TransactionsPage");  // a second tap returns to the root
    click(f.shell()->navRail()->item("nav.dashboard"));
    EXPECT_EQ(f.shell()->activeSide(), AppNavSide::dashboard);
    // Switches to the mine branch without a reset. A tap on the head could not show this, because
    // it always returns to the root.
    f.router().goBranch(4);
    drain();
    EXPECT_EQ(f.page(), devices);
    // A group head always returns its branch to the root.
    click(f.shell()->navRail()->item("nav.mine"));
    EXPECT_EQ(f.page()->objectName(), "SettingsPage");
}

TEST(AppShell, BarShowsTheActiveSideInItsClusters) {
    ShellFixture f;
    // Narrower than 900 gives the bar, and higher than wide gives the portrait tabs.
    f.resize(800, 900);
    auto* bar = f.shell()->navBar();
    f.go("/");
    EXPECT_EQ(bar->leftIds(),
              (std::vector<std::string>{"nav.dashboard", "nav.custom.1", "nav.custom.2", "nav.custom.3"}));
    EXPECT_EQ(bar->rightIds(), (std::vector<std::string>{"nav.mine"}));
    f.go("/settings/logs");
    // The side that is not active shrinks to its head; its tabs return with the next path or tap
    // on that side.
    EXPECT_EQ(bar->leftIds(), (std::vector<std::string>{"nav.dashboard"}));
    EXPECT_EQ(bar->rightIds(), (std::vector<std::string>{"nav.transactions", "nav.mine"}));
    EXPECT_TRUE(bar->item("nav.mine")->isSelected());
    f.go("/reports/income");  // no entry, the side stays
    EXPECT_EQ(f.shell()->activeSide(), AppNavSide::mine);
    EXPECT_EQ(f.shell()->selectedId(), std::nullopt);
    f.save("shell_bar_portrait_light");
}

TEST(AppShell, NarrowWindowsNarrowTheBarAndANewLanguageRenamesTheEntries) {
    ShellFixture f;
    f.resize(300, 640);
    f.go("/");
    const int margins = 2 * GroupedNavBar::kShadowMargin;
    // The bar may take the window less 12 on each side, so at most 276 without its shadow.
    EXPECT_LE(f.shell()->navBar()->width() - margins, 300 - 24);
    // The change reaches the shell through resourcesChanged, which rebuilds the entries; neither
    // the route nor the size changes here.
    f.app.localizationsScope()->setLocale(l10n::Locale(u"de"));
    drain();
    EXPECT_EQ(f.shell()->entries().primary.label, AppLocalizations::of(f.shell()).experimentalModuleDashboard());
    EXPECT_NE(f.shell()->entries().secondary.label, "Me");
}

TEST(AppShell, WithoutDashboardTabsTheDashboardSideShowsAsMine) {
    ShellFixtureOptions o;
    // A default NavCustomTabs has no enabled tab, unlike NavCustomTabs::defaults().
    o.overrides.push_back(navCustomTabsProvider.overrideWith([](Ref&) { return NavCustomTabs{}; }));
    ShellFixture f(o);
    f.resize(800, 900);
    f.go("/");
    auto* bar = f.shell()->navBar();
    EXPECT_EQ(bar->leftIds(), (std::vector<std::string>{"nav.dashboard"}));
    EXPECT_EQ(bar->rightIds(), (std::vector<std::string>{"nav.transactions", "nav.mine"}));
    EXPECT_TRUE(bar->item("nav.dashboard")->isSelected());
    // The path "/" has set the stored side to dashboard although the bar shows mine. The tap finds
    // no dashboard tabs, keeps the side and stays on "/", so the value must be the same
    // afterwards.
    const auto before = f.shell()->activeSide();
    click(bar->item("nav.dashboard"));
    EXPECT_EQ(f.shell()->activeSide(), before);
}

TEST(AppShell, UnreadCountShowsOnTheMineHeadOnly) {
    ShellFixtureOptions o;
    // 120 is above the limit of the badge text, yet badgeCount() must give the number itself;
    // shortening it to "99+" is left to the display.
    o.overrides.push_back(mailUnreadCountProvider.overrideWith([](Ref&) { return 120; }));
    ShellFixture f(o);
    f.resize(800, 900);
    f.go("/settings");
    EXPECT_EQ(f.shell()->navBar()->item("nav.mine")->badgeCount(), 120);
    EXPECT_EQ(f.shell()->navBar()->item("nav.dashboard")->badgeCount(), 0);
    f.save("shell_bar_badge_light");
    // The bar and the rail are given the count separately, so the wide layout is checked too.
    f.resize(1280, 800);
    EXPECT_EQ(f.shell()->navRail()->item("nav.mine")->badgeCount(), 120);
}

// Covers each gate state except allowed. The expected message shows the difference between the two
// error states: an empty one from failed is replaced by a translated text, and the text from error
// is passed on.
TEST(AppShell, SignedInUserWaitsForTheKeyGate) {
    const struct {
        ShellSessionState::Gate gate;
        std::string message;
        QString mode;
        QString shownMessage;
    } cases[] = {
        {ShellSessionState::Gate::loading, "", "boot", ""},
        {ShellSessionState::Gate::required, "", "SyncKeyGatePage", ""},
        {ShellSessionState::Gate::failed, "", "SyncKeyGateErrorPage", "An unexpected error occurred."},
        {ShellSessionState::Gate::failed, "Cloud unreachable", "SyncKeyGateErrorPage", "Cloud unreachable"},
        {ShellSessionState::Gate::error, "socket closed", "SyncKeyGateErrorPage", "socket closed"},
    };
    for (const auto& c : cases) {
        for (const auto mode : {ThemeMode::light, ThemeMode::dark}) {
            ShellFixtureOptions o;
            o.themeMode = mode;
            o.overrides.push_back(shellSessionProvider.overrideWith([c](Ref&) {
                ShellSessionState s;
                s.signedIn = true;
                s.gate = c.gate;
                s.message = c.message;
                return s;
            }));
            // A stored sync error never shows over a gate.
            o.overrides.push_back(shellSyncErrorProvider.overrideWith(
                [](Ref&) { return std::optional<std::string>("boom"); }));
            ShellFixture f(o);
            EXPECT_EQ(f.shell()->mode(), c.mode);
            // Both are children of the frame, which the stacked layout hides while a gate is
            // current, so their own state does not matter.
            EXPECT_FALSE(f.shell()->navRail()->isVisible());
            EXPECT_FALSE(f.shell()->syncErrorBanner()->isVisible());
            const QString suffix = mode == ThemeMode::light ? "_light" : "_dark";
            if (c.mode == "SyncKeyGateErrorPage") {
                auto* page = f.shell()->findChild<SyncKeyGateErrorPage*>("SyncKeyGateErrorPage");
                ASSERT_NE(page, nullptr);
                EXPECT_TRUE(page->isVisible());
                EXPECT_EQ(page->message(), c.shownMessage);
                if (c.message == "Cloud unreachable") f.save("sync_key_gate_error_page" + suffix);
            } else if (c.mode == "SyncKeyGatePage") {
                auto* page = f.shell()->findChild<SyncKeyGatePage*>("SyncKeyGatePage");
                ASSERT_NE(page, nullptr);
                EXPECT_TRUE(page->isVisible());
                f.save("sync_key_gate_page" + suffix);
            }
        }
    }
}

TEST(AppShell, TheSyncErrorBannerFloatsOverTheContentUntilDismissedAndOpensTheDataSyncPage) {
    for (const auto mode : {ThemeMode::light, ThemeMode::dark}) {
        ShellFixtureOptions o;
        o.themeMode = mode;
        o.overrides.push_back(shellSyncErrorProvider.overrideWith(
            [](Ref&) { return std::optional<std::string>("The server rejected the push (429)."); }));
        ShellFixture f(o);
        SyncErrorBanner* banner = f.shell()->syncErrorBanner();
        ASSERT_TRUE(banner->isVisible());
        EXPECT_EQ(banner->text(), "Sync error: The server rejected the push (429).");
        EXPECT_TRUE(f.shell()->contentArea()->rect().contains(banner->geometry()));
        f.save(mode == ThemeMode::light ? "shell_sync_error_banner_light" : "shell_sync_error_banner_dark");
        // The pictures need both themes, but the clicks below do not depend on them, so they run
        // once.
        if (mode == ThemeMode::dark) continue;
        // Below 900 px the banner sits above the floating navigation bar.
        f.resize(700, 800);
        EXPECT_LE(banner->geometry().bottom(), f.shell()->contentArea()->height() - kFloatingNavInset);
        f.resize(1280, 800);
        // A click on the "View diagnostics" line is a click on the banner.
        click(banner->findChild<QLabel*>("syncErrorBannerDiagnostics"));
        EXPECT_EQ(f.router().currentLocation().path, "/settings/data-sync");
        // Leaves the data sync page again, so that the last check can tell whether the close
        // button opened it. The banner is still there: opening the page does not dismiss it.
        f.go("/");
        ASSERT_TRUE(banner->isVisible());
        click(banner->findChild<QToolButton*>("syncErrorBannerClose"));
        EXPECT_FALSE(banner->isVisible());
        EXPECT_EQ(f.router().currentLocation().path, "/") << "closing opens nothing";
    }
}

// The steps share one banner and build on each other. The dismissed text is remembered through the
// cleared state and even while another text is shown, so "timeout" stays hidden in the last row.
TEST(SyncErrorBanner, ADismissedTextStaysHiddenUntilADifferentOneArrives) {
    SyncErrorBanner banner;
    int opened = 0;
    banner.onOpen = [&] { ++opened; };
    const struct {
        const char* step;
        std::optional<std::string> error;
        bool dismiss;
        bool shown;
    } steps[] = {
        {"no error", std::nullopt, false, false},
        {"empty error", std::string(), false, false},
        {"an error", std::string("timeout"), false, true},
        {"dismissed", std::string("timeout"), true, false},
        {"cleared", std::nullopt, false, false},
        {"the same text again", std::string("timeout"), false, false},
        {"a new text", std::string("forbidden"), false, true},
        {"the dismissed text once more", std::string("timeout"), false, false},
    };
    for (const auto& s : steps) {
        banner.setError(s.error);
        if (s.dismiss) banner.dismiss();
        EXPECT_EQ(!banner.isHidden(), s.shown) << s.step;
    }
    // A count of 1 after this single click also shows that no step before it opened anything,
    // dismissal included.
    QTest::mouseClick(&banner, Qt::LeftButton);
    EXPECT_EQ(opened, 1);
}

// Records the keeper's calls in order and leaves the bootstrap unfinished until the test reports
// it done, so a test can act in between.
class FakeSync : public SyncKeeperServices {
public:
    std::vector<std::string> calls;
    QFutureInterface<void> bootstrap;
    QFuture<void> bootstrapIfNeeded() override {
        calls.push_back("bootstrap");
        // A finished future interface cannot serve again, so each bootstrap gets a new pending
        // one; the tests finish the latest.
        bootstrap = QFutureInterface<void>();
        bootstrap.reportStarted();
        return bootstrap.future();
    }
    void start() override { calls.push_back("start"); }
    void stop() override { calls.push_back("stop"); }
    void handleAppResumed() override { calls.push_back("resumed"); }
    void handleAppBackgrounded() override { calls.push_back("backgrounded"); }
    void ensureFresh() override { calls.push_back("fresh"); }
};

TEST(AppShell, SyncKeeperBootstrapsThenStartsAndStopsWithTheShell) {
    auto sync = std::make_shared<FakeSync>();
    ShellFixtureOptions o;
    o.overrides.push_back(syncKeeperServicesProvider.overrideWith(
        [sync](Ref&) { return std::static_pointer_cast<SyncKeeperServices>(sync); }));
    o.overrides.push_back(shellSessionProvider.overrideWith([](Ref&) {
        ShellSessionState s;
        s.signedIn = true;
        s.syncAvailable = true;
        return s;
    }));
    {
        // The inner block destroys the fixture, and with it the shell, before the last check. The
        // fake is shared with the provider, so the recorded calls remain readable.
        ShellFixture f(o);
        // Nothing may start before the bootstrap has finished.
        EXPECT_EQ(sync->calls, (std::vector<std::string>{"bootstrap"}));
        sync->bootstrap.reportFinished();
        drain();
        EXPECT_EQ(sync->calls, (std::vector<std::string>{"bootstrap", "start"}));
    }
    EXPECT_EQ(sync->calls.back(), "stop");
}

TEST(AppShell, UnknownLocationShowsTheErrorPageOverTheShell) {
    ShellFixture f;
    f.resize(1000, 700);
    f.go("/nowhere");
    auto* error = qobject_cast<RouteErrorPage*>(f.page());
    ASSERT_NE(error, nullptr);
    // The error page covers the shell as a top-level page does; the shell shows again once the
    // action has led back to "/".
    EXPECT_FALSE(f.shell()->isVisible());
    f.save("route_error_light");
    QTest::mouseClick(error->errorState()->action(), Qt::LeftButton);
    drain();
    EXPECT_EQ(f.page()->objectName(), "DashboardHomePage");
    EXPECT_TRUE(f.shell()->isVisible());
}

// With fail set, sync() returns a future that carries an exception rather than throwing from the
// call. The syncs counter includes failed attempts.
class FakeQuotes : public StartupQuoteSync {
public:
    bool marketAssets = true;
    bool running = false;
    bool fail = false;
    int syncs = 0;
    QFuture<bool> hasMarketPricedAssets() override { return readyFuture(marketAssets); }
    bool syncInProgress() override { return running; }
    QFuture<void> sync() override {
        ++syncs;
        if (fail) return QtFuture::makeExceptionalFuture(std::make_exception_ptr(std::runtime_error("offline")));
        return QtFuture::makeReadyFuture();
    }
};

TEST(QuoteStartupKeeper, RunsOnceAfterTheDelayAndOnlyWithMarketPricedAssets) {
    auto quotes = std::make_shared<FakeQuotes>();
    ShellFixtureOptions o;
    o.overrides.push_back(startupQuoteSyncProvider.overrideWith(
        [quotes](Ref&) { return std::static_pointer_cast<StartupQuoteSync>(quotes); }));
    ShellFixture f(o);
    auto& c = f.container;
    auto runKeeper = [&] {
        // The delay of 10 is far below the 60 waited, so a keeper that means to sync has done so
        // before it is deleted.
        auto* keeper = new QuoteStartupKeeper(c, &f.app, 10);
        QTest::qWait(60);
        drain();
        delete keeper;
    };
    // The shell's own keeper waits two seconds; nothing has run yet.
    EXPECT_EQ(quotes->syncs, 0);
    quotes->marketAssets = false;
    runKeeper();
    EXPECT_EQ(quotes->syncs, 0);
    quotes->marketAssets = true;
    quotes->running = true;
    runKeeper();
    EXPECT_EQ(quotes->syncs, 0);
    // A sync already in progress holds the keeper back without using up the one run, so a later
    // keeper may still try.
    EXPECT_FALSE(c.read(startupQuoteSyncTriggeredProvider));
    quotes->running = false;
    testing::LogCapture log;
    quotes->fail = true;
    runKeeper();
    EXPECT_EQ(quotes->syncs, 1);
    // The failed attempt counts as the one run: it is logged once and not repeated.
    EXPECT_TRUE(c.read(startupQuoteSyncTriggeredProvider));
    EXPECT_EQ(log.startingWith("[行情同步] 启动自动同步失败 | offline").size(), 1u);
    runKeeper();  // a rebuilt shell never runs it twice
    EXPECT_EQ(quotes->syncs, 1);
}

// A session the tests can set. The shell's own provider is overridden to watch it, so that set()
// reaches build() as a real session change would.
inline const StateProvider<ShellSessionState> testSession{"testSession", [](Ref&) {
                                                              ShellSessionState s;
                                                              s.signedIn = true;
                                                              s.syncAvailable = true;
                                                              return s;
                                                          }};

TEST(AppShell, SyncStopsWhenUnavailableAndSigningOutDuringTheBootstrapNeverStartsIt) {
    auto sync = std::make_shared<FakeSync>();
    ShellFixtureOptions o;
    o.overrides.push_back(syncKeeperServicesProvider.overrideWith(
        [sync](Ref&) { return std::static_pointer_cast<SyncKeeperServices>(sync); }));
    o.overrides.push_back(shellSessionProvider.overrideWith([](Ref& ref) { return ref.watch(testSession); }));
    ShellFixture f(o);
    sync->bootstrap.reportFinished();
    drain();
    ASSERT_EQ(sync->calls, (std::vector<std::string>{"bootstrap", "start"}));
    // Replaces the whole session, with the gate left at its default value, so only the two flags
    // vary.
    auto set = [&](bool signedIn, bool available) {
        ShellSessionState s;
        s.signedIn = signedIn;
        s.syncAvailable = available;
        f.container.read(testSession.notifier())->set(s);
        drain();
    };
    set(true, false);
    // Still signed in, so the keeper stays and is told through setSyncAvailable(). Becoming
    // available again begins with a new bootstrap, not directly with a start.
    EXPECT_EQ(sync->calls.back(), "stop");
    set(true, true);
    EXPECT_EQ(sync->calls.back(), "bootstrap");
    set(false, false);  // signed out while the bootstrap runs
    EXPECT_EQ(sync->calls.back(), "stop");
    sync->bootstrap.reportFinished();
    drain();
    // The bootstrap's end comes too late to matter: a "start" after the "stop" would sync for a
    // user who has signed out.
    EXPECT_EQ(sync->calls.back(), "stop");
}

TEST(MaintenanceOverlay, CoversTheWindowAndAnOpenDialog) {
    ShellFixture f;
    f.resize(1000, 700);
    auto pin = showPinDialog(f.app.contentLayer(), "Enter PIN");
    drain();
    auto* dialog = f.app.findChild<PinDialog*>("PinDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(testing::isInside(f.atCentre(), dialog));

    f.container.read(databaseMaintenanceInProgressProvider.notifier())->set(true);
    drain();
    auto* overlay = f.app.findChild<DatabaseMaintenanceOverlay*>("DatabaseMaintenanceOverlay");
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isCovering());
    EXPECT_TRUE(testing::isInside(f.atCentre(), overlay));
    // A point near the corner shows that the overlay covers the window and not just the dialog's
    // place.
    EXPECT_TRUE(testing::isInside(f.app.childAt(5, 5), overlay));
    // Typing does not reach the dialog under the barrier.
    QTest::keyClicks(dialog->pinField(), "123");
    // The keys are sent straight to the field, so moving the focus away would not be enough to
    // keep them out.
    EXPECT_EQ(dialog->pinField()->text(), "");
    f.save("maintenance_overlay_light");

    f.container.read(databaseMaintenanceInProgressProvider.notifier())->set(false);
    drain();
    EXPECT_FALSE(overlay->isCovering());
    // The same dialog is usable again, as the overlay only covered it and did not close it.
    EXPECT_TRUE(testing::isInside(f.atCentre(), dialog));
    QTest::keyClicks(dialog->pinField(), "123");
    EXPECT_EQ(dialog->pinField()->text(), "123");
    dialog->cancel();
}

}  // namespace
}  // namespace qv
