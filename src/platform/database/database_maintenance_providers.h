#pragma once

#include "platform/database/database_maintenance_state.h"
#include "platform/state/provider.h"

#include <memory>

namespace qv {

namespace db {
class DatabaseMaintenanceController;
class ProjectionRebuildRequest;
}  // namespace db

// The full projection rebuild after the database was replaced. None until the projection pipeline
// provides one (it overrides this provider); then the controller skips the rebuild.
extern const Provider<std::shared_ptr<db::ProjectionRebuildRequest>> projectionRebuildRequestProvider;

// The one maintenance controller of the container. Its worker reaches the container only through
// queued calls on the container's thread: the database name, the live database, the swap and the flag.
extern const Provider<std::shared_ptr<db::DatabaseMaintenanceController>> databaseMaintenanceControllerProvider;

}  // namespace qv
