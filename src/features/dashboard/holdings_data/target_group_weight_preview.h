#pragma once

// The weight preview of a target group's card: a small made-up portfolio in HKD whose slices follow the
// group's target weights, jittered by a stable hash of each subject so that a card looks the same every
// time it is drawn.

#include "features/dashboard/holdings_data/holdings_weight_models.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

struct AccountRecord;
struct AssetRecord;
struct DashboardTargetGroup;

struct HoldingsWeightPreviewData {
    HoldingsWeightMetrics metrics;
    HoldingsWeightTargetMap targets;  // slice id → target weight
    std::string currency = "HKD";
};

// The made-up accounts the current weights stand for, valued at 100,000 in all.
HoldingsWeightSnapshot targetGroupWeightPreviewSnapshot(HoldingsWeightGrouping grouping,
                                                        const std::vector<std::pair<std::string, double>>& currentWeights,
                                                        const std::vector<AccountRecord>& accounts,
                                                        const std::vector<AssetRecord>& assets);

// The sample portfolio in HKD, with the sample targets of the grouping, when no weight target of the
// group fits its grouping.
HoldingsWeightPreviewData buildTargetGroupWeightPreview(const DashboardTargetGroup& group,
                                                                       const std::vector<AccountRecord>& accounts,
                                                                       const std::vector<AssetRecord>& assets);

}  // namespace qv
