#pragma once

#include "platform/state/provider.h"

#include <memory>

namespace qv {

namespace db {
class AppDatabase;
class DatabaseEncryptionKeyService;
}  // namespace db

// The holder of the one live database. Start-up overrides it with the opened instance; maintenance
// closes the old instance, opens a new one and sets it here, and every reader follows. Unseeded, a
// read fails with DatabaseNotProvidedException.
extern const StateProvider<std::shared_ptr<db::AppDatabase>> databaseStateProvider;

// The live database, recomputed whenever the holder's value changes.
extern const Provider<std::shared_ptr<db::AppDatabase>> appDatabaseProvider;

// The database key service over the container's secure storage.
extern const Provider<std::shared_ptr<db::DatabaseEncryptionKeyService>> databaseEncryptionKeyServiceProvider;

}  // namespace qv
