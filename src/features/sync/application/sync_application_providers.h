#pragma once

#include "platform/state/provider.h"

#include <memory>

namespace qv {

class AccountSwitchService;
class LocalDataResetService;
class SyncEngine;
class SyncSnapshotRepository;
class SyncSnapshotService;

// The sync engine over the live database, the sync gateway and cipher and the one operation lock.
extern const Provider<std::shared_ptr<SyncEngine>> syncEngineProvider;
extern const Provider<std::shared_ptr<SyncSnapshotRepository>> syncSnapshotRepositoryProvider;
// Snapshots with their two hooks: a safety image beside the database before a restore replaces anything,
// and the engine's pull (without the lock the restore already holds) after it.
extern const Provider<std::shared_ptr<SyncSnapshotService>> syncSnapshotServiceProvider;
extern const Provider<std::shared_ptr<LocalDataResetService>> localDataResetServiceProvider;
// The switch keeps the same safety image before it clears, and uploads a last snapshot when it can.
extern const Provider<std::shared_ptr<AccountSwitchService>> accountSwitchServiceProvider;

}  // namespace qv
