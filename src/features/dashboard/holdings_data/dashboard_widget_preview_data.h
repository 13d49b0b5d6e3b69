#pragma once

// What a widget preview draws instead of its built-in sample: the target-group cards make it from the
// group's own targets.

#include "features/dashboard/holdings_data/holdings_widget_config.h"
#include "features/dashboard/holdings_data/target_group_weight_preview.h"

#include <optional>
#include <vector>

namespace qv {

struct AccountRecord;
struct AssetRecord;
struct DashboardTargetGroup;

struct DashboardWidgetPreviewData {
    std::optional<HoldingsPreviewData> holdings;
    std::optional<HoldingsWeightPreviewData> weight;
};

// Holdings data for the holdings detail and profit-and-loss types (the generic sample when no target names
// a holding), weight data for the weight type (none when no target fits its grouping), nothing otherwise.
DashboardWidgetPreviewData buildTargetGroupPreviewData(const std::vector<AccountRecord>& accounts,
                                                       const std::vector<AssetRecord>& assets,
                                                       const DashboardTargetGroup& group);

}  // namespace qv
