/*
 * Serves the start-up keeper by reading the database, the progress flag and the sync controller
 * from the container at each call instead of storing them. The container is held weakly, so every
 * access goes through container(), which throws once it is gone.
 */
#include "app/shell/startup_quote_sync_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/asset_dao.h"
#include "features/quotes/data/quote_sync_controller.h"
#include "features/quotes/data/quote_sync_service.h"
#include "features/quotes/data/sync_providers.h"
#include "kernel/kernel_models.h"
#include "platform/database/database_providers.h"

namespace qv {

StartupQuoteSyncService::StartupQuoteSyncService(ProviderContainer& container) : container_(&container) {}

ProviderContainer& StartupQuoteSyncService::container() const {
    if (!container_) throw ProviderDisposedError("the start-up quote sync outlived its container");
    return *container_;
}

QFuture<bool> StartupQuoteSyncService::hasMarketPricedAssets() {
    auto database = container().read(appDatabaseProvider);
    // Capturing the shared pointer keeps the database object alive until the query has run.
    return database->run([database](db::Executor& ex) {
        for (const auto& asset : db::AssetDao(*database).getAll(ex)) {
            // The first match ends the loop. A cash placeholder does not count even in "market"
            // mode.
            if (asset.quoteMode == "market" && !isCashPlaceholderSymbol(asset.symbol)) return true;
        }
        return false;
    });
}

bool StartupQuoteSyncService::syncInProgress() {
    return container().read(syncInProgressProvider);
}

QFuture<void> StartupQuoteSyncService::sync() {
    ProviderContainer& c = container();
    // The summary is dropped to turn the result into the QFuture<void> the interface promises.
    return continueOn(c.read(quoteSyncControllerProvider)->sync(), &c, [](const SyncSummary&) {});
}

ProviderOverride startupQuoteSyncOverride() {
    return startupQuoteSyncProvider.overrideWith([](Ref& ref) -> std::shared_ptr<StartupQuoteSync> {
        return std::make_shared<StartupQuoteSyncService>(ref.container());
    });
}

}  // namespace qv
