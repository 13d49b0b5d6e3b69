#pragma once

#include "platform/state/provider.h"

#include <vector>

namespace qv {

struct AssetRecord;
struct QuoteSyncStateRecord;

// Assets priced from the market, other than cash placeholders, that were never synced and have no
// recorded failure.
struct MarketQuoteSyncPending {
    int count = 0;
    bool operator==(const MarketQuoteSyncPending&) const = default;
};

MarketQuoteSyncPending buildMarketQuoteSyncPending(const std::vector<AssetRecord>& assets,
                                                   const std::vector<QuoteSyncStateRecord>& states);

// The count over the live assets and sync states; 0 while either is loading or failed.
extern const Provider<MarketQuoteSyncPending> marketQuoteSyncPendingProvider;

}  // namespace qv
