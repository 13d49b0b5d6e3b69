/*
 * Supplies the snapshot list as a future read from the database, and drops the cached results that
 * depend on snapshots once they have changed.
 */
#include "features/snapshots/data/holdings_snapshot_providers.h"

#include "core/database/app_database.h"
#include "platform/database/database_providers.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"

namespace qv {

const FutureProvider<std::vector<HoldingsSnapshotRecord>> holdingsSnapshotsProvider{
    "holdingsSnapshotsProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        // The lambda holds its own copy of database, because the query may run after this function
        // has returned its future.
        return database->run([database](db::Executor& ex) {
            return ex.selectRows<HoldingsSnapshotRecord>("WHERE deleted_at IS NULL ORDER BY snapshot_date DESC");
        });
    }};

void refreshHoldings(ProviderContainer& container) {
    container.invalidate(holdingsDataProvider);
    container.invalidate(holdingsSnapshotsProvider);
    container.invalidate(kernelResultProvider);
    container.invalidate(portfolioSummaryProvider);
}

}  // namespace qv
