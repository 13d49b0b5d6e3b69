#pragma once

#include "core/domain/dashboard_orientation.h"
#include "platform/state/provider.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppLocalizations;
class PreferencesService;
struct DashboardWorkspace;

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
    // The three slots as the dashboard workspace's tabs "custom1" to "custom3" carry them: a missing tab or
    // caption is disabled with an empty label; an icon key outside the registry is the slot's default icon.
    static NavCustomTabs fromWorkspace(const DashboardWorkspace& workspace);
    // The first tab of that slot, else the slot's default tab.
    NavCustomTab tab(int slot) const;
    // The tabs enabled in the orientation, in order.
    std::vector<NavCustomTab> enabledTabs(DashboardOrientation orientation) const;
    // The mirror kept under nav_custom_tabs: one {"portrait", "landscape"} object per tab, in order.
    std::string toJsonString() const;
    bool operator==(const NavCustomTabs&) const = default;
};

// "grid", "star", "bookmark" for slots 1, 2, 3.
std::string navCustomTabDefaultIcon(int slot);
QString navCustomTabDefaultLabel(const AppLocalizations& t, int slot);
// The orientation's label trimmed, or the slot's default name.
QString navCustomTabLabel(const AppLocalizations& t, const NavCustomTab& tab, DashboardOrientation orientation);

// "Dashboard" for "home"; the slot's label for "custom1" to "custom3"; any other id as it is.
QString dashboardTabLabel(const AppLocalizations& t, const NavCustomTabs& tabs, const std::string& tabId,
                          DashboardOrientation orientation);

// The navigation's custom tabs, read from the dashboard workspace (rebuilt whenever it changes).
extern const Provider<NavCustomTabs> navCustomTabsProvider;

// Writes caption changes into the dashboard workspace, which rebuilds navCustomTabsProvider, and then
// mirrors the whole model into the preference nav_custom_tabs. Errors of either write reach the caller;
// when the workspace commit fails, the mirror is not written.
class NavCustomTabsController {
public:
    NavCustomTabsController(ProviderContainer& container) : container_(container) {}
    void setEnabled(int slot, DashboardOrientation orientation, bool enabled);
    // The label is stored trimmed.
    void updateTab(int slot, DashboardOrientation orientation, const std::string& label, const std::string& iconKey);

private:
    void update(int slot, DashboardOrientation orientation, const NavCustomTabMeta& meta);
    ProviderContainer& container_;
};

}  // namespace qv
