#pragma once

#include <functional>
#include <string_view>

namespace qv::db {

// Named moments of the whole-database file work ("convert.installed", ...). Tests hook in here to stop
// the process or look at the files at each one; the program sets no hook.
using MaintenanceCheckpointHook = std::function<void(std::string_view)>;

void setMaintenanceCheckpointHook(MaintenanceCheckpointHook hook);
void maintenanceCheckpoint(std::string_view name);

}  // namespace qv::db
