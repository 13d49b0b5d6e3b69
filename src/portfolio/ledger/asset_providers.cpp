/*
 * Connects the asset repository and two live lists to the provider container. The repository is
 * built from the watched database and logger, and the asset list streams from it. The quote list
 * bypasses the repository and streams from the database itself.
 */
#include "portfolio/ledger/asset_providers.h"

#include "core/async/stream.h"
#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "platform/database/live_quote_feed.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/ledger/asset_repository.h"
#include "portfolio/ledger/repository_providers.h"

namespace qv {

const Provider<std::shared_ptr<AssetRepository>> assetRepositoryProvider{
    "assetRepositoryProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        auto logger = ref.watch(taggedLoggerProvider("资产"));
        return sharedRepository<AssetRepository>(database, systemClock(), logger);
    }};

const StreamProvider<std::vector<AssetRecord>> assetsProvider{
    "assetsProvider", [](Ref& ref) { return watchAllStream<std::vector<AssetRecord>>(ref, assetRepositoryProvider); }};

// Watching the database here makes the stream start again when the database is swapped.
const StreamProvider<QuoteRows> quotesProvider{
    "quotesProvider", [](Ref& ref) { return liveQuoteStream(ref.watch(appDatabaseProvider)); }};

}  // namespace qv
