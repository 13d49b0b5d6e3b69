/*
 * Builds the activity repository on the watched app database and the system clock and turns its
 * watchAll into a stream, so a replaced database gives a new repository and, through it, a new
 * list.
 */
#include "portfolio/ledger/activity_providers.h"

#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/repository_providers.h"

namespace qv {

const Provider<std::shared_ptr<ActivityRepository>> activityRepositoryProvider{
    "activityRepositoryProvider",
    [](Ref& ref) { return sharedRepository<ActivityRepository>(ref.watch(appDatabaseProvider), systemClock()); }};

const StreamProvider<ActivityRows> activitiesProvider{
    "activitiesProvider", [](Ref& ref) { return watchAllStream<ActivityRows>(ref, activityRepositoryProvider); }};

}  // namespace qv
