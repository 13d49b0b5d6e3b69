/*
 * Counts the assets still waiting for a first quote sync. The provider watches the asset list and
 * the sync states and passes them to buildMarketQuoteSyncPending, which joins the two by asset id,
 * so the count follows changes in either.
 */
#include "features/quotes/data/quote_sync_pending_provider.h"

#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_sync_state_records.h"
#include "features/quotes/data/sync_providers.h"
#include "kernel/kernel_models.h"
#include "portfolio/ledger/asset_providers.h"

#include <unordered_map>

namespace qv {

MarketQuoteSyncPending buildMarketQuoteSyncPending(const std::vector<AssetRecord>& assets,
                                                   const std::vector<QuoteSyncStateRecord>& states) {
    std::unordered_map<std::string, const QuoteSyncStateRecord*> byAsset;
    byAsset.reserve(states.size());
    // Points into the caller's vector, which outlives the map; of two rows for one asset the later
    // wins.
    for (const auto& state : states) byAsset[state.assetId] = &state;
    MarketQuoteSyncPending pending;
    for (const auto& asset : assets) {
        if (asset.quoteMode != "market" || isCashPlaceholderSymbol(asset.symbol)) continue;
        auto it = byAsset.find(asset.id);
        const QuoteSyncStateRecord* state = it == byAsset.end() ? nullptr : it->second;
        if (state && state->lastSyncedAt) continue;
        // A missing row counts as zero errors, so an asset without one is still pending; one
        // recorded failure is enough to drop it.
        if ((state ? state->errorCount : 0) >= 1) continue;
        ++pending.count;
    }
    return pending;
}

const Provider<MarketQuoteSyncPending> marketQuoteSyncPendingProvider{
    "marketQuoteSyncPendingProvider", [](Ref& ref) {
        const auto assets = ref.watch(assetsProvider);
        const auto states = ref.watch(quoteSyncStatesProvider);
        if (!assets.isData() || !states.isData()) return MarketQuoteSyncPending{};
        return buildMarketQuoteSyncPending(*assets.valueOrNull(), *states.valueOrNull());
    }};

}  // namespace qv
