/*
 * Builds the navigation entries from the custom tabs, the developer switch and the translations,
 * and answers from them which entry a path selects, which side is active and what a tap leads to.
 * The functions keep no state: the caller holds the entries and the active side and passes them in
 * each time. A path or a tap gives the active side, and shownNavSide() then adapts it for display
 * only.
 */
#include "app/shell/app_navigation.h"

#include "app/shell/nav_custom_tabs.h"
#include "app/shell/nav_icon_registry.h"
#include "core/text/number_text.h"
#include "l10n/generated/app_localizations.h"

#include <algorithm>

namespace qv {

std::vector<AppNavEntry> NavEntries::all() const {
    std::vector<AppNavEntry> out{primary};
    out.insert(out.end(), dashboardTabs.begin(), dashboardTabs.end());
    out.push_back(secondary);
    out.insert(out.end(), mineTabs.begin(), mineTabs.end());
    return out;
}

// The result points into this object, so it is valid only while the object lives and its tab lists
// stay unchanged. Null means that no entry has the id.
const AppNavEntry* NavEntries::find(const std::string& id) const {
    if (primary.id == id) return &primary;
    if (secondary.id == id) return &secondary;
    for (const auto* list : {&dashboardTabs, &mineTabs})
        for (const auto& e : *list)
            if (e.id == id) return &e;
    return nullptr;
}

NavEntries buildNavEntries(const NavCustomTabs& tabs, bool developerUnlocked, const AppLocalizations& t,
                           DashboardOrientation orientation) {
    NavEntries out;
    out.primary = {"nav.dashboard", AppNavSide::dashboard,           0,   "/", "space_dashboard",
                   "dashboard",     t.experimentalModuleDashboard(), true};
    out.secondary = {"nav.mine", AppNavSide::mine, 4, "/settings", "person_outline", "person", t.navMine(), true};
    for (const auto& tab : tabs.enabledTabs(orientation)) {
        // The slot sets the id, the branch and the location together: slot 2 gives "nav.custom.2",
        // branch 6 and "/custom/2". Slots 1 to 3 take branches 5 to 7, between the mine head's 4
        // and the developer entry's 8.
        const auto slot = intText(tab.slot);
        const std::string location = tab.slot == 1 ? "/custom/1" : tab.slot == 2 ? "/custom/2" : "/custom/3";
        const auto icon = navIconFor(tab.meta(orientation).iconKey);
        out.dashboardTabs.push_back({"nav.custom." + slot, AppNavSide::dashboard, tab.slot + 4, location, icon, icon,
                                     navCustomTabLabel(t, tab, orientation), false});
    }
    if (developerUnlocked)
        out.mineTabs.push_back({"nav.developer", AppNavSide::mine, 8, "/developer", "construction", "construction",
                                t.settingsDeveloper(), false});
    out.mineTabs.push_back({"nav.transactions", AppNavSide::mine, 2, "/transactions", "receipt_long", "receipt_long",
                            t.transactionsTitle(), false});
    return out;
}

std::optional<AppNavEntry> findSelectedNavEntry(const NavEntries& entries, const std::string& path) {
    std::optional<AppNavEntry> best;
    for (const auto& e : entries.all()) {
        // The added slash keeps the match to whole segments, so "/settings/logs" belongs to
        // "/settings" and "/settingsx" does not.
        const bool matches = e.location == "/" ? path == "/" : path == e.location || path.starts_with(e.location + "/");
        if (matches && (!best || e.location.size() > best->location.size())) best = e;
    }
    return best;
}

namespace {
bool isUnder(const std::string& path, const std::string& root) {
    return path == root || path.starts_with(root + "/");
}
}  // namespace

AppNavSide activeSideForPath(AppNavSide current, const std::string& path) {
    if (path == "/" || path == "/custom/1" || path == "/custom/2" || path == "/custom/3") return AppNavSide::dashboard;
    if (isUnder(path, "/developer") || isUnder(path, "/settings") || isUnder(path, "/transactions"))
        return AppNavSide::mine;
    return current;
}

AppNavSide shownNavSide(AppNavSide active, const NavEntries& entries) {
    if (active == AppNavSide::dashboard && entries.dashboardTabs.empty()) return AppNavSide::mine;
    return active;
}

NavTap navTap(const AppNavEntry& entry, const NavEntries& entries, int currentBranch, AppNavSide activeSide) {
    // The side starts as the current one, so a tap on the dashboard head without dashboard tabs
    // leaves it alone.
    NavTap tap{activeSide, entry.branchIndex, entry.branchIndex == currentBranch || entry.isPrimary};
    if (entry.id == entries.primary.id) {
        if (!entries.dashboardTabs.empty()) tap.side = AppNavSide::dashboard;
    } else if (entry.id == entries.secondary.id) {
        tap.side = AppNavSide::mine;
    } else {
        tap.side = entry.side;
    }
    return tap;
}

NavLayout navLayoutForWidth(int windowWidth) {
    if (windowWidth >= kNavRailExtendedMinWidth) return NavLayout::extendedRail;
    if (windowWidth >= kNavRailMinWidth) return NavLayout::rail;
    return NavLayout::bar;
}

int navBarTabWidth(int windowWidth, int tabCount) {
    if (tabCount <= 0) return 64;
    const int available = std::min(560, windowWidth - 24);
    // At width 300 with 4 tabs, 276 is available, and (276 - 152) / 4 = 31 is raised to 48.
    return std::clamp((available - 152) / tabCount, 48, 64);
}

QString navBadgeText(int count) {
    if (count <= 0) return {};
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

}  // namespace qv
