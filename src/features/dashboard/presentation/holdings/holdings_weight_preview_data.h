#pragma once

// The sample portfolio of the holdings weight previews (widget picker, editor pages and target-group
// cards without a fitting target): three accounts with seven holdings and some cash, and target weights
// per grouping that add up to 1.

#include "features/dashboard/holdings_data/holdings_weight_models.h"

#include <optional>
#include <string>

namespace qv {

HoldingsWeightSnapshot holdingsWeightPreviewSnapshot(const std::string& baseCurrency = "USD");

// The sample's slices for the settings, in `displayCurrency`, with 3 accounts in scope.
HoldingsWeightMetrics holdingsWeightPreviewMetrics(const std::string& baseCurrency, HoldingsWeightCashMode cashMode,
                                                   const std::string& displayCurrency, HoldingsWeightGrouping grouping,
                                                   const HoldingRiskThresholds& thresholds);

HoldingsWeightTargetMap holdingsWeightPreviewTargets(HoldingsWeightGrouping grouping);

}  // namespace qv
