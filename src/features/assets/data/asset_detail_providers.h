#pragma once

#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/lot_disposal_records.h"
#include "core/database/tables/lot_records.h"
#include "core/database/tables/quote_records.h"
#include "platform/state/provider.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

// The reads of one asset's page, keyed by asset id. Each runs once and stays cached for the container's
// life; a swapped database recomputes them, later writes do not: the page invalidates them after its own.
extern const FutureProviderFamily<std::optional<AssetRecord>, std::string> assetDetailProvider;
// Live quote rows, oldest day first.
extern const FutureProviderFamily<std::vector<QuoteRecord>, std::string> assetQuotesProvider;
// Every lot, closed ones included, oldest acquisition first.
extern const FutureProviderFamily<std::vector<LotRecord>, std::string> assetLotsProvider;
// Newest disposal first.
extern const FutureProviderFamily<std::vector<LotDisposalRecord>, std::string> assetDisposalsProvider;
// The newest 50 live activities, newest first.
extern const FutureProviderFamily<std::vector<ActivityRecord>, std::string> assetActivitiesProvider;
// Posted live buys and sells, oldest first.
extern const FutureProviderFamily<std::vector<ActivityRecord>, std::string> assetTradeActivitiesProvider;

}  // namespace qv
