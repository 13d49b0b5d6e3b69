#pragma once

#include "core/domain/dashboard_orientation.h"
#include "core/widgets/app_nav_side.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppLocalizations;
struct NavCustomTabs;

// One navigation entry; icons are icon font ligatures.
struct AppNavEntry {
    std::string id;
    AppNavSide side = AppNavSide::dashboard;
    int branchIndex = 0;
    std::string location;
    QString icon;
    QString selectedIcon;
    QString label;
    // The two group heads: a tap always returns their branch to its root.
    bool isPrimary = false;
    bool operator==(const AppNavEntry&) const = default;
};

struct NavEntries {
    AppNavEntry primary;    // the dashboard group head
    AppNavEntry secondary;  // the mine group head
    std::vector<AppNavEntry> dashboardTabs;
    std::vector<AppNavEntry> mineTabs;
    // Primary, the dashboard tabs, secondary, the mine tabs.
    std::vector<AppNavEntry> all() const;
    const AppNavEntry* find(const std::string& id) const;
};

NavEntries buildNavEntries(const NavCustomTabs& tabs, bool developerUnlocked, const AppLocalizations& t,
                           DashboardOrientation orientation);
// The entry whose location is the longest prefix (by whole segments) of the path; "/" matches only itself.
std::optional<AppNavEntry> findSelectedNavEntry(const NavEntries& entries, const std::string& path);

// The active side after the location's path changed.
AppNavSide activeSideForPath(AppNavSide current, const std::string& path);
// The side the bar shows: the dashboard side shows as mine when it has no tabs.
AppNavSide shownNavSide(AppNavSide active, const NavEntries& entries);

// What a tap on an entry does.
struct NavTap {
    AppNavSide side;
    int branch;
    bool reset;  // the branch returns to its root
};
NavTap navTap(const AppNavEntry& entry, const NavEntries& entries, int currentBranch, AppNavSide activeSide);

// Layout of the navigation.
inline constexpr int kNavRailMinWidth = 900;
inline constexpr int kNavRailExtendedMinWidth = 1200;
inline constexpr int kFloatingNavInset = 88;
enum class NavLayout { bar, rail, extendedRail };
NavLayout navLayoutForWidth(int windowWidth);
// The width of one tab of the floating bar.
int navBarTabWidth(int windowWidth, int tabCount);
// "99+" from 100; empty for no badge.
QString navBadgeText(int count);

}  // namespace qv
