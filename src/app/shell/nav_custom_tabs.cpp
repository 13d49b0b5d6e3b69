#include "app/shell/nav_custom_tabs.h"

#include "l10n/generated/app_localizations.h"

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

QString navCustomTabLabel(const AppLocalizations& t, const NavCustomTab& tab, DashboardOrientation orientation) {
    const auto label = QString::fromStdString(tab.meta(orientation).label).trimmed();
    return label.isEmpty() ? navCustomTabDefaultLabel(t, tab.slot) : label;
}

const Provider<NavCustomTabs> navCustomTabsProvider{"navCustomTabsProvider",
                                                    [](Ref&) { return NavCustomTabs::defaults(); }};

}  // namespace qv
