/*
 * Combines the live widget targets with the current workspace into target groups, and gives an
 * empty list while the targets have no data.
 */
#include "features/dashboard/application/dashboard_target_groups_provider.h"

#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/data/widget_target_providers.h"
#include "features/dashboard/domain/widget_target_group.h"

namespace qv {

const Provider<std::vector<DashboardTargetGroup>> dashboardTargetGroupsProvider{
    "dashboardTargetGroupsProvider", [](Ref& ref) {
        const auto targets = ref.watch(widgetTargetsProvider);
        // Watched before the early return, so both dependencies are registered on every run.
        const auto state = ref.watch(dashboardWorkspaceProvider);
        if (!targets.isData()) return std::vector<DashboardTargetGroup>{};
        return buildDashboardTargetGroups(*targets.valueOrNull(), state.workspace);
    }};

}  // namespace qv
