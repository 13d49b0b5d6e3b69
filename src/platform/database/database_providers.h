#pragma once

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "platform/state/provider.h"

#include <memory>

namespace qv {

// The holder of the one live database. Start-up overrides it with the opened instance; maintenance
// closes the old instance, opens a new one and sets it here, and every reader follows.
inline const StateProvider<std::shared_ptr<db::AppDatabase>> databaseStateProvider{
    "databaseStateProvider", [](Ref&) -> std::shared_ptr<db::AppDatabase> { throw db::DatabaseNotProvidedException(); }};

// The live database, recomputed whenever the holder's value changes.
inline const Provider<std::shared_ptr<db::AppDatabase>> appDatabaseProvider{
    "appDatabaseProvider", [](Ref& ref) { return ref.watch(databaseStateProvider); }};

}  // namespace qv
