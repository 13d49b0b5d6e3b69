#pragma once

#include "core/database/quote_rows.h"
#include "core/database/tables/asset_records.h"
#include "platform/state/provider.h"

#include <memory>
#include <vector>

namespace qv {

class AssetRepository;

// The repository over the live database, logging under "资产"; a swapped database gives a new one.
extern const Provider<std::shared_ptr<AssetRepository>> assetRepositoryProvider;
// Live, active assets by symbol.
extern const StreamProvider<std::vector<AssetRecord>> assetsProvider;
// Every live quote row, newest day first: the rows of fxQuotesProvider, read once for both.
extern const StreamProvider<QuoteRows> quotesProvider;

}  // namespace qv
