/*
 * Checks the navigation functions on plain data, with no shell or router. The fixture gives a host
 * widget an English localization scope, and the tests build their entries through entries(), then
 * compare ids, labels, branches and sides. Tables of paths and counts hold the edge cases, so a
 * new location or limit is a new row.
 */
#include "app/shell/app_navigation.h"

#include "app/shell/nav_custom_tabs.h"
#include "app/shell/nav_icon_registry.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace qv {
namespace {

class NavigationTest : public ::testing::Test {
protected:
    NavigationTest() {
        // The scope must be attached before t() is first called, since AppLocalizations::of()
        // looks up the translations through the host. English is fixed here because the tests
        // compare labels such as "Me".
        new l10n::LocalizationsScope(&host, l10n::Locale(u"en"), AppLocalizations::localizationsDelegates());
    }
    const AppLocalizations& t() { return AppLocalizations::of(&host); }
    // Defaults to portrait with the developer options locked. The set is built anew on each call,
    // so changed tabs need a new call.
    NavEntries entries(const NavCustomTabs& tabs, bool developer = false,
                       DashboardOrientation o = DashboardOrientation::portrait) {
        return buildNavEntries(tabs, developer, t(), o);
    }
    static std::vector<std::string> ids(const std::vector<AppNavEntry>& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e.id);
        return out;
    }
    QWidget host;
};

TEST_F(NavigationTest, BuildsGroupHeadsCustomTabsAndMinePages) {
    auto e = entries(NavCustomTabs::defaults());
    EXPECT_EQ(ids(e.all()), (std::vector<std::string>{"nav.dashboard", "nav.custom.1", "nav.custom.2", "nav.custom.3",
                                                      "nav.mine", "nav.transactions"}));
    EXPECT_EQ(e.primary.label, "Dashboard");
    EXPECT_EQ(e.secondary.label, "Me");
    EXPECT_EQ(e.secondary.branchIndex, 4);
    EXPECT_EQ(e.dashboardTabs[1].branchIndex, 6);
    EXPECT_EQ(e.dashboardTabs[2].location, "/custom/3");
    EXPECT_EQ(e.dashboardTabs[0].label, "Custom 1");
    EXPECT_EQ(e.mineTabs[0].label, "Transactions");
    // Unlocking the developer options adds their entry before the transactions.
    e = entries(NavCustomTabs::defaults(), true);
    EXPECT_EQ(ids(e.mineTabs), (std::vector<std::string>{"nav.developer", "nav.transactions"}));
    EXPECT_EQ(e.mineTabs[0].label, "Developer");
}

TEST_F(NavigationTest, CustomTabsFollowTheOrientationLabelAndIcon) {
    auto tabs = NavCustomTabs::defaults();
    // Only the landscape side is switched off, so the landscape check below can show that each
    // orientation has its own enabled flag.
    for (auto& tab : tabs.tabs) tab.landscape.enabled = false;
    // A label of spaces counts as none and falls back to "Custom 2", while " Growth " only loses
    // its outer spaces. The unknown icon key falls back to "grid_view".
    tabs.tabs[1].portrait.label = "   ";
    tabs.tabs[2].portrait.label = " Growth ";
    tabs.tabs[0].portrait.iconKey = "no-such-icon";
    tabs.tabs[1].portrait.iconKey = "bank";
    auto portrait = entries(tabs);
    ASSERT_EQ(portrait.dashboardTabs.size(), 3u);
    EXPECT_EQ(portrait.dashboardTabs[1].label, "Custom 2");
    EXPECT_EQ(portrait.dashboardTabs[2].label, "Growth");
    EXPECT_EQ(portrait.dashboardTabs[0].icon, "grid_view");
    EXPECT_EQ(portrait.dashboardTabs[1].icon, navIconFor("bank"));
    EXPECT_TRUE(entries(tabs, false, DashboardOrientation::landscape).dashboardTabs.empty());
    EXPECT_EQ(navIconOptions().size(), 35u);
}

TEST_F(NavigationTest, SelectedEntryIsTheLongestMatchingLocation) {
    const auto e = entries(NavCustomTabs::defaults(), true);
    const struct {
        const char* path;
        const char* selected;  // "" for none
    } cases[] = {
        {"/", "nav.dashboard"},
        {"/custom/2", "nav.custom.2"},
        {"/transactions", "nav.transactions"},
        {"/transactions/import", "nav.transactions"},
        {"/transactions/a/edit", "nav.transactions"},
        {"/settings", "nav.mine"},
        {"/settings/sync/devices", "nav.mine"},
        {"/developer/widget-targets", "nav.developer"},
        {"/settingsx", ""},
        {"/portfolio", ""},
        {"/reports/income", ""},
    };
    for (const auto& c : cases) {
        const auto found = findSelectedNavEntry(e, c.path);
        // No match is compared as an empty id, so a row with "" fails if a path such as
        // "/settingsx" starts to select an entry.
        EXPECT_EQ(found ? found->id : "", c.selected) << c.path;
    }
}

TEST_F(NavigationTest, ActiveSideFollowsThePathAndTheTaps) {
    // Starting from the opposite side shows that the path itself decides. The last two checks
    // start from the side they expect, as those paths must leave it unchanged.
    EXPECT_EQ(activeSideForPath(AppNavSide::mine, "/"), AppNavSide::dashboard);
    EXPECT_EQ(activeSideForPath(AppNavSide::mine, "/custom/3"), AppNavSide::dashboard);
    EXPECT_EQ(activeSideForPath(AppNavSide::dashboard, "/settings/logs"), AppNavSide::mine);
    EXPECT_EQ(activeSideForPath(AppNavSide::dashboard, "/transactions"), AppNavSide::mine);
    EXPECT_EQ(activeSideForPath(AppNavSide::dashboard, "/reports/income"), AppNavSide::dashboard);
    EXPECT_EQ(activeSideForPath(AppNavSide::mine, "/portfolio"), AppNavSide::mine);

    const auto withTabs = entries(NavCustomTabs::defaults());
    auto tap = navTap(withTabs.primary, withTabs, 2, AppNavSide::mine);
    EXPECT_EQ(tap.side, AppNavSide::dashboard);
    EXPECT_TRUE(tap.reset);  // group heads always return to their root
    // mineTabs[0] is the transactions entry on branch 2, as the developer options are locked, so a
    // current branch of 2 makes this a repeated tap and 0 a change of branch.
    tap = navTap(withTabs.mineTabs[0], withTabs, 2, AppNavSide::mine);
    EXPECT_TRUE(tap.reset);  // the current tab again
    tap = navTap(withTabs.mineTabs[0], withTabs, 0, AppNavSide::dashboard);
    EXPECT_FALSE(tap.reset);
    EXPECT_EQ(tap.side, AppNavSide::mine);
    EXPECT_EQ(tap.branch, 2);

    NavCustomTabs none;
    const auto noTabs = entries(none);
    tap = navTap(noTabs.primary, noTabs, 4, AppNavSide::mine);
    EXPECT_EQ(tap.side, AppNavSide::mine);  // no dashboard tabs: the side stays
    // The stored side may still be dashboard, after a visit to "/" for example, so the display
    // needs its own check.
    EXPECT_EQ(shownNavSide(AppNavSide::dashboard, noTabs), AppNavSide::mine);
    EXPECT_EQ(shownNavSide(AppNavSide::dashboard, withTabs), AppNavSide::dashboard);
}

TEST(NavLayout, WidthsBadgesAndTabSizes) {
    // Each limit is tested at the last value below it and at the limit itself, so an off-by-one
    // comparison shows.
    EXPECT_EQ(navLayoutForWidth(899), NavLayout::bar);
    EXPECT_EQ(navLayoutForWidth(900), NavLayout::rail);
    EXPECT_EQ(navLayoutForWidth(1199), NavLayout::rail);
    EXPECT_EQ(navLayoutForWidth(1200), NavLayout::extendedRail);
    for (const auto& [count, text] :
         std::vector<std::pair<int, QString>>{{0, ""}, {-3, ""}, {7, "7"}, {99, "99"}, {100, "99+"}, {12345, "99+"}})
        EXPECT_EQ(navBadgeText(count), text) << count;
    EXPECT_EQ(navBarTabWidth(800, 0), 64);
    EXPECT_EQ(navBarTabWidth(800, 3), 64);  // (560 - 152) / 3 = 136, clamped
    EXPECT_EQ(navBarTabWidth(360, 3), 61);  // (336 - 152) / 3
    EXPECT_EQ(navBarTabWidth(300, 4), 48);
}

}  // namespace
}  // namespace qv
