/*
 * Builds the asset search and the profile sync from other providers. Dependencies are taken with
 * ref.watch, so a change in one of them leads to a new service instead of altering the old one.
 */
#include "portfolio/data/asset_market_providers.h"

#include "core/market_data/market_data_client.h"
#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "platform/market_data/market_data_providers.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/data/asset_profile_sync_service.h"
#include "portfolio/data/asset_search_service.h"

namespace qv {

const Provider<std::shared_ptr<AssetSearchService>> assetSearchServiceProvider{
    "assetSearchServiceProvider", [](Ref& ref) {
        return std::make_shared<AssetSearchService>(ref.watch(marketDataClientProvider),
                                                    ref.watch(taggedLoggerProvider("标的搜索")), systemClock());
    }};

const Provider<std::shared_ptr<AssetProfileSyncService>> assetProfileSyncServiceProvider{
    "assetProfileSyncServiceProvider", [](Ref& ref) {
        // The service holds the database and the client as shared pointers but the clock by
        // reference, so the clock has to outlive it.
        return std::make_shared<AssetProfileSyncService>(ref.watch(appDatabaseProvider),
                                                         ref.watch(marketDataClientProvider),
                                                         ref.watch(taggedLoggerProvider("资产资料")), systemClock());
    }};

}  // namespace qv
