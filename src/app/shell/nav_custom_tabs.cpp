/*
 * Turns the dashboard workspace into a model of three custom navigation tabs, each with separate
 * portrait and landscape settings, and carries edits back. Reading goes through
 * navCustomTabsProvider, which watches the workspace. The controller edits by reading one tab's
 * settings, changing them and passing them to update, which commits to the workspace first and
 * then stores the whole model as JSON in the preferences.
 */
#include "app/shell/nav_custom_tabs.h"

#include "app/shell/nav_icon_registry.h"
#include "core/preferences/preferences_service.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "l10n/generated/app_localizations.h"
#include "platform/services/app_service_providers.h"

namespace qv {

std::string navCustomTabDefaultIcon(int slot) {
    switch (slot) {
    case 1:
        return "grid";
    case 2:
        return "star";
    default:
        return "bookmark";
    }
}

NavCustomTabs NavCustomTabs::defaults() {
    NavCustomTabs out;
    for (int slot = 1; slot <= 3; ++slot) {
        NavCustomTabMeta meta{true, "", navCustomTabDefaultIcon(slot)};
        out.tabs.push_back(NavCustomTab{slot, meta, meta});
    }
    return out;
}

NavCustomTabs NavCustomTabs::fromWorkspace(const DashboardWorkspace& workspace) {
    NavCustomTabs out;
    for (int slot = 1; slot <= 3; ++slot) {
        // A null tab is an accepted case: metaOf then returns its starting value, so the model
        // still has all three slots.
        const auto* tab = workspace.findTab("custom" + intText(slot));
        auto metaOf = [&](DashboardOrientation o) {
            NavCustomTabMeta meta{false, "", navCustomTabDefaultIcon(slot)};
            if (!tab) return meta;
            const auto& source = tab->meta(o);
            meta.enabled = source.enabled;
            meta.label = source.label;
            // An unknown key is ignored here, which leaves the slot's default icon set above. An
            // unknown icon in slot 1 therefore reads as "grid".
            if (isNavIconKey(source.icon)) meta.iconKey = source.icon;
            return meta;
        };
        out.tabs.push_back(
            NavCustomTab{slot, metaOf(DashboardOrientation::portrait), metaOf(DashboardOrientation::landscape)});
    }
    return out;
}

// Returns a copy, so changing the result does not touch the model. A slot outside 1 to 3 that is
// not in the list ends at the last line, with enabled settings and an empty label and icon, and
// raises no error.
NavCustomTab NavCustomTabs::tab(int slot) const {
    for (const auto& t : tabs)
        if (t.slot == slot) return t;
    for (const auto& t : defaults().tabs)
        if (t.slot == slot) return t;
    return NavCustomTab{slot, {}, {}};
}

// The slot number is not written, so a reader can tell the tabs apart only by their position in
// the array.
std::string NavCustomTabs::toJsonString() const {
    auto metaJson = [](const NavCustomTabMeta& meta) {
        DashboardJson out = DashboardJson::object();
        out["enabled"] = meta.enabled;
        out["label"] = meta.label;
        out["icon"] = meta.iconKey;
        return out;
    };
    DashboardJson list = DashboardJson::array();
    for (const auto& t : tabs) {
        DashboardJson entry = DashboardJson::object();
        entry["portrait"] = metaJson(t.portrait);
        entry["landscape"] = metaJson(t.landscape);
        list.push_back(std::move(entry));
    }
    return dashboardJsonText(list);
}

std::vector<NavCustomTab> NavCustomTabs::enabledTabs(DashboardOrientation orientation) const {
    std::vector<NavCustomTab> out;
    for (const auto& tab : tabs)
        if (tab.meta(orientation).enabled) out.push_back(tab);
    return out;
}

QString navCustomTabDefaultLabel(const AppLocalizations& t, int slot) {
    switch (slot) {
    case 1:
        return t.navCustom1();
    case 2:
        return t.navCustom2();
    default:
        return t.navCustom3();
    }
}

// Trimming comes before the empty test, so a label of spaces also falls back to the slot's default
// name.
QString navCustomTabLabel(const AppLocalizations& t, const NavCustomTab& tab, DashboardOrientation orientation) {
    const auto label = QString::fromStdString(tab.meta(orientation).label).trimmed();
    return label.isEmpty() ? navCustomTabDefaultLabel(t, tab.slot) : label;
}

QString dashboardTabLabel(const AppLocalizations& t, const NavCustomTabs& tabs, const std::string& tabId,
                          DashboardOrientation orientation) {
    if (tabId == kDashboardHomeTabId) return t.experimentalModuleDashboard();
    constexpr std::string_view kPrefix = "custom";
    // The id must be exactly one character longer than the prefix. "custom2" passes and its digit
    // gives slot 2, "custom10" is too long, and "custom4" fails the digit test below, so both of
    // those come back unchanged.
    if (tabId.size() == kPrefix.size() + 1 && tabId.compare(0, kPrefix.size(), kPrefix) == 0) {
        const char digit = tabId.back();
        if (digit >= '1' && digit <= '3') return navCustomTabLabel(t, tabs.tab(digit - '0'), orientation);
    }
    return QString::fromStdString(tabId);
}

const Provider<NavCustomTabs> navCustomTabsProvider{"navCustomTabsProvider", [](Ref& ref) {
                                                        const auto state = ref.watch(dashboardWorkspaceProvider);
                                                        return NavCustomTabs::fromWorkspace(state.workspace);
                                                    }};

// Starts from the current settings because update replaces them as a whole; the label and icon
// must be carried along to survive. updateTab keeps the enabled flag the same way.
void NavCustomTabsController::setEnabled(int slot, DashboardOrientation orientation, bool enabled) {
    auto meta = container_.read(navCustomTabsProvider).tab(slot).meta(orientation);
    meta.enabled = enabled;
    update(slot, orientation, meta);
}

void NavCustomTabsController::updateTab(int slot, DashboardOrientation orientation, const std::string& label,
                                        const std::string& iconKey) {
    auto meta = container_.read(navCustomTabsProvider).tab(slot).meta(orientation);
    meta.label = trim(label);
    meta.iconKey = iconKey;
    update(slot, orientation, meta);
}

// Takes the model before the commit and lays the change over that copy, so the mirrored text does
// not depend on when the provider rebuilds. An exception from the commit skips the rest, so the
// preference keeps its last text.
void NavCustomTabsController::update(int slot, DashboardOrientation orientation, const NavCustomTabMeta& meta) {
    const auto before = container_.read(navCustomTabsProvider);
    container_.read(dashboardWorkspaceProvider.notifier())
        ->updateTabMeta(slot, meta.enabled, meta.iconKey, meta.label, orientation);
    NavCustomTabs next;
    // Each tab is copied because before is const; only the matching slot, in the given
    // orientation, is changed in the copy.
    for (auto tab : before.tabs) {
        if (tab.slot == slot) (orientation == DashboardOrientation::landscape ? tab.landscape : tab.portrait) = meta;
        next.tabs.push_back(std::move(tab));
    }
    container_.read(preferencesServiceProvider)->setNavCustomTabsJson(next.toJsonString());
}

}  // namespace qv
