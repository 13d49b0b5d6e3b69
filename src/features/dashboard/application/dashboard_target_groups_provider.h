#pragma once

#include "platform/state/provider.h"

#include <vector>

namespace qv {

struct DashboardTargetGroup;

// The target groups of the live targets with their usages in the current workspace; empty while the
// targets are loading or failed. Rebuilt on every target write and workspace change.
extern const Provider<std::vector<DashboardTargetGroup>> dashboardTargetGroupsProvider;

}  // namespace qv
