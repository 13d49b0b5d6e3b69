// Two device databases kept in step through quenvale-cloud: the root key carried by pairing, changes pushed
// sealed from one device's outbox, pulled, opened and applied on the other.
#include "core/config/app_env.h"
#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/sync/sync_payloads.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/logging/app_logger.h"
#include "core/network/create_http_client.h"
#include "core/network/http_client.h"
#include "core/network/network_info.h"
#include "core/security/secure_storage_service.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/application/sync_operation_lock.h"
#include "features/sync/data/dio_sync_gateway.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/sync_apply_service.h"
#include "features/sync/data/sync_pairing_service.h"
#include "features/sync/data/xchacha_sync_cipher.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/in_memory_secure_store.h"
#include "support/temp_dir.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace {

class ConvergenceNetworkInfo : public NetworkInfo {
public:
    bool isConnected() override { return true; }
    NetworkSubscription onStatusChange(std::function<void(bool)>) override { return {}; }
};

// One desktop: its database, keychain, gateway and sync engine.
struct ConvergenceDevice {
    ConvergenceDevice(const std::string& file, const std::string& baseUrl, const nlohmann::json& session,
                      const Clock& clock)
        : clock(clock), db(db::testing::openDatabase(file)) {
        workspaceId = session["workspace"]["id"];
        deviceId = session["device"]["id"];
        store->write("auth_token", session["accessToken"]);
        keys->setActiveUser(session["user"].value("id", std::string("user")));
        HttpClientHooks hooks;
        hooks.sleeper = [](std::chrono::milliseconds, const CancelToken*) {};
        gateway = std::make_shared<DioSyncGateway>(createHttpClient(
            AppEnv{AppEnvironment::dev, baseUrl}, AppLogger("Quenval.网络"), std::make_shared<ConvergenceNetworkInfo>(),
            std::make_shared<SecureStorageService>(store), hooks));
        engine = std::make_shared<SyncEngine>(gateway, std::make_shared<XchachaSyncCipher>(keys), keys, db,
                                              std::make_shared<SyncOperationLock>(), clock);
        db->run([&](db::Executor& ex) {
              const db::SyncStateRepository state(*db, clock);
              state.setIdentity(ex, deviceId, workspaceId);
              state.setEnabled(ex, true);
          }).waitForFinished();
    }

    void write(const std::function<void(db::Executor&, const db::SyncOutboxService&)>& fn) {
        const db::SyncOutboxService outbox(*db, clock);
        outbox.transaction([&](db::Executor& ex) { fn(ex, outbox); }).waitForFinished();
    }

    SyncRunSummary sync() { return engine->run().result(); }
    int push() { return sync().pushed; }
    int pull() { return sync().applied; }

    const Clock& clock;
    std::shared_ptr<db::AppDatabase> db;
    std::shared_ptr<qv::testing::InMemorySecureStore> store = std::make_shared<qv::testing::InMemorySecureStore>();
    std::shared_ptr<SecureSyncKeyStore> keys =
        std::make_shared<SecureSyncKeyStore>(std::make_shared<SecureStorageService>(store));
    std::shared_ptr<DioSyncGateway> gateway;
    std::shared_ptr<SyncEngine> engine;
    std::string workspaceId, deviceId;
};

TEST(SyncConvergence, TwoDevicesPairAndKeepTheirLedgersInStep) {
    qv::testing::TempDir dir;
    cloud::testing::RunningCloud cloud;
    qv::testing::FakeClock clock{DateTime::fromMillisecondsSinceEpoch(cloud.clockMs->load(), true)};
    const std::string baseUrl = "http://127.0.0.1:" + std::to_string(cloud.port);
    ConvergenceDevice a(dir.file("a.sqlite"), baseUrl, cloud.signIn("ines", "laptop"), clock);
    ConvergenceDevice b(dir.file("b.sqlite"), baseUrl, cloud.signIn("ines", "desktop"), clock);
    ASSERT_EQ(a.workspaceId, b.workspaceId);

    // B gets A's root key by pairing through the service, the invite's key fingerprint checked by A.
    a.keys->rootKey();
    a.keys->markTrusted();
    SyncPairingService pairA(a.gateway, a.keys, a.db, clock), pairB(b.gateway, b.keys, b.db, clock);
    const auto invite = pairB.createInvite();
    const auto scanned = parsePairingPayload(invite.payload());
    ASSERT_TRUE(scanned && scanned->keyFingerprint);
    pairA.approve(scanned->code, scanned->pairId, *scanned->keyFingerprint);
    pairB.complete(invite);
    EXPECT_EQ(syncKeyFingerprint(*b.keys), syncKeyFingerprint(*a.keys));

    // A writes an account and an activity with more than 4096 bytes of notes (sent compressed).
    const DateTime t = DateTime::utc(2027, 1, 10, 8);
    AccountRecord account{"acc-1", "Joint", "brokerage", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, "EUR", false, true, false, "fifo", "transactions",
                          std::nullopt, t, t, std::nullopt};
    ActivityRecord activity;
    activity.id = "act-1";
    activity.accountId = "acc-1";
    activity.type = "deposit";
    activity.status = "posted";
    activity.activityDate = t;
    activity.amount = *Decimal::parse("2500.75");
    activity.currency = "EUR";
    activity.notes = std::string(5000, 'n');
    activity.createdAt = t;
    activity.updatedAt = t;
    a.write([&](db::Executor& ex, const db::SyncOutboxService& outbox) {
        ex.insertRow(account);
        outbox.recordAccount(ex, account);
        ex.insertRow(activity);
        outbox.recordActivity(ex, activity);
    });
    EXPECT_EQ(a.push(), 2);
    EXPECT_EQ(a.push(), 0);  // nothing due once sent
    EXPECT_EQ(b.pull(), 2);
    const auto onB = b.db->run([](db::Executor& ex) {
        return SyncPayloads::activity(*ex.selectOne<ActivityRecord>("WHERE id = 'act-1'"));
    }).result();
    EXPECT_EQ(onB, SyncPayloads::activity(activity));

    // B deletes the activity; A gets the soft delete.
    clock.advanceSeconds(60);
    b.write([&](db::Executor& ex, const db::SyncOutboxService& outbox) {
        ActivityRecordsCompanion c;
        c.deletedAt = clock.nowUtc();
        c.updatedAt = clock.nowUtc();
        ex.update(c, "id = ?", {std::string("act-1")});
        outbox.recordDelete(ex, SyncEntity::activity, "act-1");
    });
    EXPECT_EQ(b.push(), 1);
    EXPECT_EQ(a.pull(), 1);
    const auto onA = a.db->run([](db::Executor& ex) { return *ex.selectOne<ActivityRecord>("WHERE id = 'act-1'"); })
                         .result();
    ASSERT_TRUE(onA.deletedAt);
    EXPECT_EQ(onA.amount, activity.amount);  // a soft delete: the row stays
    // Pulled again: nothing new anywhere.
    EXPECT_EQ(b.pull(), 0);
    EXPECT_EQ(a.pull(), 0);
}

}  // namespace
}  // namespace qv
