#pragma once

// The providers of the holdings, weight and data overview widgets: one member per distinct request,
// recomputed off the UI thread whenever the kernel result (or another input it watches) changes; and
// the target maps of a target group, which follow the group's records.

#include "features/dashboard/holdings_data/data_overview_models.h"
#include "features/dashboard/holdings_data/holdings_models.h"
#include "features/dashboard/holdings_data/holdings_weight_models.h"
#include "platform/state/provider.h"

#include <string>

namespace qv {

extern const FutureProviderFamily<HoldingsMetrics, HoldingsRequest> holdingsMetricsProvider;
// Keyed by the target group's logical id; an empty map until the records load (or when they fail).
extern const ProviderFamily<HoldingTargetRecordMap, std::string> holdingsTargetsProvider;
extern const FutureProvider<HoldingVolatilityIndex> symbolVolatilityIndexProvider;

extern const FutureProviderFamily<HoldingsWeightMetrics, HoldingsWeightRequest> holdingsWeightMetricsProvider;
extern const ProviderFamily<HoldingsWeightTargetMap, std::string> holdingsWeightTargetsProvider;

extern const FutureProviderFamily<DataOverviewMetrics, DataOverviewRequest> dataOverviewMetricsProvider;

}  // namespace qv
