#pragma once

#include "platform/state/provider.h"

#include <memory>

namespace qv {

class AssetProfileSyncService;
class AssetSearchService;

// The asset form's search, logging under "标的搜索"; rebuilt with the market-data client.
extern const Provider<std::shared_ptr<AssetSearchService>> assetSearchServiceProvider;
// The profile sync over the live database, logging under "资产资料"; rebuilt with the database or the client.
extern const Provider<std::shared_ptr<AssetProfileSyncService>> assetProfileSyncServiceProvider;

}  // namespace qv
