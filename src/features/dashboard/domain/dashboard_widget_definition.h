#pragma once

#include "features/dashboard/domain/dashboard_workspace.h"

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace qv {

// What placing a widget kind needs to know of it: its type, the sizes it may take and the one it starts
// with, and, for kinds that share targets in groups, how its target-group id is made.
struct DashboardWidgetDefinition {
    std::string type;
    std::int64_t schemaVersion = 1;
    std::set<DashboardWidgetSize> supportedSizes;
    DashboardWidgetSize defaultSize = DashboardWidgetSize::medium;
    // From (props, unique id) to the group id; empty for kinds without target groups.
    std::function<std::string(const DashboardJson& props, const std::string& uniqueId)> targetGroupId;

    bool supports(DashboardWidgetSize size) const { return supportedSizes.count(size) > 0; }
};

}  // namespace qv
