/*
 * Each device wires its own database, key store, gateway, engine and snapshot service together in
 * its constructor, so several can talk to one service as separate desktops. The engine and the
 * snapshot service share the database, gateway, cipher and operation lock. A test changes data
 * through write(), then runs a sync, and both calls block until the work is done.
 */
#pragma once

// One desktop signed in to a test cloud service on loopback: its database, keychain, gateway, sync engine and
// snapshot service, with the sync identity of its session stored and sync enabled.
#include "core/config/app_env.h"
#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/logging/app_logger.h"
#include "core/network/create_http_client.h"
#include "core/network/http_client.h"
#include "core/network/network_info.h"
#include "core/security/secure_storage_service.h"
#include "core/time/clock.h"
#include "features/sync/application/local_data_reset_service.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/application/sync_operation_lock.h"
#include "features/sync/application/sync_snapshot_service.h"
#include "features/sync/data/dio_snapshot_transfer.h"
#include "features/sync/data/dio_sync_gateway.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/xchacha_sync_cipher.h"
#include "support/database_fixture.h"
#include "support/in_memory_secure_store.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qv::testing {

// Reports a connection at all times and drops the status callback, so no test depends on the
// machine's real network.
class SyncCloudDeviceNetwork : public NetworkInfo {
public:
    bool isConnected() override { return true; }
    NetworkSubscription onStatusChange(std::function<void(bool)>) override { return {}; }
};

struct SyncCloudDevice {
    SyncCloudDevice(const std::string& file, const std::string& baseUrl, const nlohmann::json& session,
                    const Clock& clock)
        : clock(clock), db(db::testing::openDatabase(file)) {
        // The session must hold workspace.id, device.id and accessToken: operator[] on a const
        // json does not check for a missing key.
        workspaceId = session["workspace"]["id"];
        deviceId = session["device"]["id"];
        // The HTTP client below is given a storage service over this same store, so the token is
        // put there first.
        store->write("auth_token", session["accessToken"]);
        keys->setActiveUser(session["user"].value("id", std::string("user")));
        HttpClientHooks hooks;
        // A wait the client makes through this hook ends at once instead of costing the test real
        // time.
        hooks.sleeper = [](std::chrono::milliseconds, const CancelToken*) {};
        gateway = std::make_shared<DioSyncGateway>(
            createHttpClient(AppEnv{AppEnvironment::dev, baseUrl}, AppLogger("Quenval.网络"),
                             std::make_shared<SyncCloudDeviceNetwork>(), std::make_shared<SecureStorageService>(store),
                             hooks));
        cipher = std::make_shared<XchachaSyncCipher>(keys);
        engine = std::make_shared<SyncEngine>(gateway, cipher, keys, db, lock, clock);
        // Held weakly so that the snapshot service does not own the engine; the engine must still
        // exist when a snapshot asks for a pull.
        std::weak_ptr<SyncEngine> weakEngine = engine;
        auto database = db;
        snapshots = std::make_shared<SyncSnapshotService>(
            db, gateway, cipher, lock,
            [database, &clock] { return keepDatabaseSafetyImage(database, clock).then([](const std::string&) {}); },
            [weakEngine] { return weakEngine.lock()->pullOnlyUnlocked(true).then([](const SyncRunSummary&) {}); },
            clock, std::make_shared<DioSnapshotTransfer>(DioSnapshotTransfer::defaultTimeouts(),
                                                         std::chrono::milliseconds(1)));
        // Waiting keeps the locals captured by reference alive and makes sure identity and enabled
        // flag are stored before the first sync.
        db->run([&](db::Executor& ex) {
              const db::SyncStateRepository state(*db, clock);
              state.setIdentity(ex, deviceId, workspaceId);
              state.setEnabled(ex, true);
          }).waitForFinished();
    }

    // Runs fn inside one outbox transaction, handing it the executor and the outbox so data and
    // its sync records can be written together.
    void write(const std::function<void(db::Executor&, const db::SyncOutboxService&)>& fn) {
        const db::SyncOutboxService outbox(*db, clock);
        outbox.transaction([&](db::Executor& ex) { fn(ex, outbox); }).waitForFinished();
    }

    SyncRunSummary sync() { return engine->run().result(); }
    // push() and pull() each run a whole sync and differ only in the count they return. To get
    // both counts of one run, call sync() once and read pushed and applied from its summary.
    int push() { return sync().pushed; }
    int pull() { return sync().applied; }

    // Only a reference, also captured by the snapshot callback, so the caller's clock must outlive
    // the device.
    const Clock& clock;
    std::shared_ptr<db::AppDatabase> db;
    // Declared before keys, whose initializer wraps this store; members are initialized in
    // declaration order.
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<SecureSyncKeyStore> keys =
        std::make_shared<SecureSyncKeyStore>(std::make_shared<SecureStorageService>(store));
    std::shared_ptr<SyncOperationLock> lock = std::make_shared<SyncOperationLock>();
    std::shared_ptr<DioSyncGateway> gateway;
    std::shared_ptr<XchachaSyncCipher> cipher;
    std::shared_ptr<SyncEngine> engine;
    std::shared_ptr<SyncSnapshotService> snapshots;
    std::string workspaceId, deviceId;
};

}  // namespace qv::testing
