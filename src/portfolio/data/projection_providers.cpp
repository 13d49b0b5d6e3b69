#include "portfolio/data/projection_providers.h"

#include "core/database/app_database.h"
#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "portfolio/data/projection_repository.h"

namespace qv {

const Provider<std::shared_ptr<ProjectionRepository>> projectionRepositoryProvider{
    "projectionRepositoryProvider", [](Ref& ref) {
        std::shared_ptr<db::AppDatabase> database = ref.watch(appDatabaseProvider);
        // The repository keeps its database alive.
        return std::shared_ptr<ProjectionRepository>(new ProjectionRepository(*database, systemClock()),
                                                     [database](ProjectionRepository* r) { delete r; });
    }};

}  // namespace qv
