#include "portfolio/data/holdings_snapshot_providers.h"

#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "portfolio/data/holdings_snapshot_repository.h"

namespace qv {

const Provider<std::shared_ptr<HoldingsSnapshotRepository>> holdingsSnapshotRepositoryProvider{
    "holdingsSnapshotRepositoryProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        // The repository keeps a reference to the database, which the deleter keeps alive.
        return std::shared_ptr<HoldingsSnapshotRepository>(new HoldingsSnapshotRepository(*database, systemClock()),
                                                           [database](HoldingsSnapshotRepository* r) { delete r; });
    }};

}  // namespace qv
