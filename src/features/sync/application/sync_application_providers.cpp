/*
 * Wires the sync objects together for the provider container. The engine and the snapshot service
 * are given the same operation lock, and the account switch is built on top of the reset and
 * snapshot services. What one object needs from another at run time is passed as a closure that
 * was filled while the provider was built. Those closures hold the database strongly but the
 * engine and the snapshot service only weakly, so a closure never keeps a replaced service alive.
 */
#include "features/sync/application/sync_application_providers.h"

#include "core/database/app_database.h"
#include "core/logging/app_logger.h"
#include "core/time/clock.h"
#include "features/sync/application/local_data_reset_service.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/application/sync_operation_lock.h"
#include "features/sync/application/sync_snapshot_service.h"
#include "features/sync/data/sync_bookkeeping_repositories.h"
#include "features/sync/data/sync_gateway_providers.h"
#include "features/sync/data/sync_providers.h"
#include "features/sync/data/xchacha_sync_cipher.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"

namespace qv {

const Provider<std::shared_ptr<SyncEngine>> syncEngineProvider{
    "syncEngineProvider", [](Ref& ref) {
        return std::make_shared<SyncEngine>(ref.watch(syncGatewayProvider), ref.watch(syncCipherProvider),
                                            ref.watch(syncKeyStoreProvider), ref.watch(appDatabaseProvider),
                                            ref.watch(syncOperationLockProvider), systemClock());
    }};

const Provider<std::shared_ptr<SyncSnapshotRepository>> syncSnapshotRepositoryProvider{
    "syncSnapshotRepositoryProvider", [](Ref& ref) {
        // Watched for the dependency alone; the repository itself takes just a clock.
        ref.watch(appDatabaseProvider);
        return std::make_shared<SyncSnapshotRepository>(systemClock());
    }};

const Provider<std::shared_ptr<SyncSnapshotService>> syncSnapshotServiceProvider{
    "syncSnapshotServiceProvider", [](Ref& ref) {
        auto db = ref.watch(appDatabaseProvider);
        // The hooks run on a worker, where the container must not be read: what they need is taken now.
        std::weak_ptr<SyncEngine> engine = ref.watch(syncEngineProvider);
        SyncSnapshotService::Hook beforeReplace = [db] {
            // The empty continuation drops the path to fit the hook's void future; an exception
            // still passes through it.
            return keepDatabaseSafetyImage(db, systemClock()).then([](const std::string&) {});
        };
        SyncSnapshotService::Hook catchUp = [engine] {
            auto live = engine.lock();
            // Thrown rather than skipped, so a restore without its catch-up pull is not taken for
            // a complete one.
            if (!live) throw std::runtime_error("The sync engine is gone.");
            // True takes in this device's own events too: the restore replaced the local data, so
            // those newer than the snapshot are missing here as well.
            return live->pullOnlyUnlocked(true).then([](const SyncRunSummary&) {});
        };
        return std::make_shared<SyncSnapshotService>(db, ref.watch(syncSnapshotGatewayProvider),
                                                     ref.watch(snapshotCipherProvider),
                                                     ref.watch(syncOperationLockProvider), std::move(beforeReplace),
                                                     std::move(catchUp), systemClock());
    }};

const Provider<std::shared_ptr<LocalDataResetService>> localDataResetServiceProvider{
    "localDataResetServiceProvider", [](Ref& ref) {
        return std::make_shared<LocalDataResetService>(ref.watch(appDatabaseProvider),
                                                       ref.watch(preferencesServiceProvider));
    }};

const Provider<std::shared_ptr<AccountSwitchService>> accountSwitchServiceProvider{
    "accountSwitchServiceProvider", [](Ref& ref) {
        auto db = ref.watch(appDatabaseProvider);
        // Watched here, on the container's side, because prepareSwitch calls the steps from a
        // worker.
        std::weak_ptr<SyncSnapshotService> snapshots = ref.watch(syncSnapshotServiceProvider);
        AccountSwitchService::Step beforeClear = [db] {
            return keepDatabaseSafetyImage(db, systemClock()).then([](const std::string&) {});
        };
        AccountSwitchService::Step createSnapshot = [snapshots] {
            auto live = snapshots.lock();
            // Reaches prepareSwitch inside its try block, so a missing snapshot service is logged
            // and the switch goes on, whereas a failure of beforeClear ends it.
            if (!live) throw std::runtime_error("The snapshot service is gone.");
            return live->createSnapshot().then([](const SyncSnapshotResult&) {});
        };
        return std::make_shared<AccountSwitchService>(
            ref.watch(localDataResetServiceProvider), db, std::move(beforeClear), std::move(createSnapshot),
            std::make_shared<AppLogger>(ref.watch(taggedLoggerProvider("账号切换"))));
    }};

}  // namespace qv
