#pragma once

#include "core/domain/dashboard_orientation.h"
#include "platform/state/provider.h"

#include <QString>

#include <string>
#include <vector>

namespace qv {

class AppLocalizations;

// One custom dashboard tab in one orientation.
struct NavCustomTabMeta {
    bool enabled = true;
    std::string label;  // empty: the slot's default name
    std::string iconKey;
    bool operator==(const NavCustomTabMeta&) const = default;
};

struct NavCustomTab {
    int slot = 1;  // 1 to 3
    NavCustomTabMeta portrait;
    NavCustomTabMeta landscape;
    const NavCustomTabMeta& meta(DashboardOrientation o) const {
        return o == DashboardOrientation::landscape ? landscape : portrait;
    }
    bool operator==(const NavCustomTab&) const = default;
};

// The custom dashboard tabs of the navigation, in slot order.
struct NavCustomTabs {
    std::vector<NavCustomTab> tabs;

    // Three tabs, enabled in both orientations, with empty labels and the slots' default icons.
    static NavCustomTabs defaults();
    // The tabs enabled in the orientation, in order.
    std::vector<NavCustomTab> enabledTabs(DashboardOrientation orientation) const;
    bool operator==(const NavCustomTabs&) const = default;
};

// "grid", "star", "bookmark" for slots 1, 2, 3.
std::string navCustomTabDefaultIcon(int slot);
QString navCustomTabDefaultLabel(const AppLocalizations& t, int slot);
// The orientation's label trimmed, or the slot's default name.
QString navCustomTabLabel(const AppLocalizations& t, const NavCustomTab& tab, DashboardOrientation orientation);

// The navigation's custom tabs. Until the dashboard workspace owns them, the defaults.
extern const Provider<NavCustomTabs> navCustomTabsProvider;

}  // namespace qv
