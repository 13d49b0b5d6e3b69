/*
 * Supplies the conflict list through the reconciliation service and the repair history straight
 * from the database; both watch their source, so a replaced service or database leads to a new
 * read.
 */
#include "features/quotes/presentation/fx_conflicts_providers.h"

#include "core/database/app_database.h"
#include "features/quotes/data/quote_reconciliation_service.h"
#include "platform/database/database_providers.h"
#include "features/quotes/data/quote_sync_service_providers.h"

namespace qv {

const FutureProvider<std::vector<FxConflictRecord>> fxConflictsProvider{
    "fxConflictsProvider", [](Ref& ref) { return ref.watch(quoteReconciliationServiceProvider)->list(); }};

const FutureProvider<std::vector<FxConflictResolutionRecord>> fxConflictHistoryProvider{
    "fxConflictHistoryProvider", [](Ref& ref) {
        // The query captures its own copy, as this local may be gone when it runs.
        auto database = ref.watch(appDatabaseProvider);
        return database->run([database](db::Executor& ex) {
            return ex.selectRows<FxConflictResolutionRecord>("ORDER BY resolved_at DESC LIMIT 100");
        });
    }};

}  // namespace qv
