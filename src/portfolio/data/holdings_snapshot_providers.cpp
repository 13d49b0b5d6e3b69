/*
 * Builds the snapshot repository from the live database and the system clock; appDatabaseProvider
 * is watched, not read once, so that a swapped database leads to a rebuild.
 */
#include "portfolio/data/holdings_snapshot_providers.h"

#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "portfolio/data/holdings_snapshot_repository.h"
#include "portfolio/ledger/repository_providers.h"

namespace qv {

const Provider<std::shared_ptr<HoldingsSnapshotRepository>> holdingsSnapshotRepositoryProvider{
    "holdingsSnapshotRepositoryProvider", [](Ref& ref) {
        return sharedRepository<HoldingsSnapshotRepository>(ref.watch(appDatabaseProvider), systemClock());
    }};

}  // namespace qv
