/*
 * Builds the projection repository from the database and clock that other providers supply, as a
 * shared pointer whose deleter also owns both.
 */
#include "portfolio/data/projection_providers.h"

#include "core/database/app_database.h"
#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/projection_repository.h"

namespace qv {

const Provider<std::shared_ptr<ProjectionRepository>> projectionRepositoryProvider{
    "projectionRepositoryProvider", [](Ref& ref) {
        // Held as shared pointers because the constructor takes bare references, and queued
        // repository tasks can outlast the container's value.
        std::shared_ptr<db::AppDatabase> database = ref.watch(appDatabaseProvider);
        std::shared_ptr<const Clock> clock = ref.watch(clockProvider);
        // The repository keeps its database and its clock alive.
        return std::shared_ptr<ProjectionRepository>(new ProjectionRepository(*database, *clock),
                                                     [database, clock](ProjectionRepository* r) { delete r; });
    }};

}  // namespace qv
