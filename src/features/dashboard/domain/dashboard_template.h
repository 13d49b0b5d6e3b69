#pragma once

// Built-in dashboard templates: a ready-made portrait and landscape layout of configured widgets, applied
// to a tab in place of its layouts.

#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_workspace.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QString;

namespace qv {

class AppLocalizations;

// One widget of a template layout, at its top-left cell in the orientation's grid.
struct DashboardTemplatePlacement {
    std::string widgetType;
    DashboardWidgetSize size = DashboardWidgetSize::small;
    int x = 0;
    int y = 0;
    DashboardJson props = DashboardJson::object();
    std::optional<DashboardJson> dataSource;
    std::optional<std::string> accentColor;
};

using DashboardTemplateLayout = std::vector<DashboardTemplatePlacement>;

struct DashboardTemplateDefinition {
    std::string id;
    std::function<QString(const AppLocalizations&)> title;
    std::function<QString(const AppLocalizations&)> description;
    std::string icon;  // an icon-font ligature name
    DashboardTemplateLayout portrait;
    DashboardTemplateLayout landscape;

    const DashboardTemplateLayout& layout(DashboardOrientation o) const {
        return o == DashboardOrientation::landscape ? landscape : portrait;
    }
    // Both layouts hold at least one widget.
    bool hasContent() const { return !portrait.empty() && !landscape.empty(); }
};

class DashboardTemplateRegistry {
public:
    // Throws std::invalid_argument on a repeated id.
    explicit DashboardTemplateRegistry(std::vector<DashboardTemplateDefinition> definitions);
    // Registration order; a copy.
    std::vector<DashboardTemplateDefinition> definitions() const { return definitions_; }
    const DashboardTemplateDefinition* find(std::string_view id) const;

private:
    std::vector<DashboardTemplateDefinition> definitions_;
};

// The two shipped templates, "holdings" first.
const DashboardTemplateRegistry& dashboardTemplateRegistry();
DashboardTemplateDefinition holdingsDashboardTemplate();
DashboardTemplateDefinition pnlDashboardTemplate();

struct ResolvedDashboardTemplatePlacement {
    DashboardTemplatePlacement placement;
    int x = 0;
    int y = 0;
};

// Each placement fitted into the grid: x clamped so that the widget fits the columns, y at least 0.
// Overlaps are not checked.
std::vector<ResolvedDashboardTemplatePlacement> resolveDashboardTemplatePlacements(
    const DashboardGridSpec& spec, const DashboardTemplateLayout& layout);

}  // namespace qv
