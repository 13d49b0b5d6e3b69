/*
 * Defines the maintenance flag, which is false until an operation sets it.
 */
#include "platform/database/database_maintenance_state.h"

namespace qv {

const StateProvider<bool> databaseMaintenanceInProgressProvider{"databaseMaintenanceInProgressProvider",
                                                                [](Ref&) { return false; }};

}  // namespace qv
