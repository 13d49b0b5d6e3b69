// The sync objects as the provider container builds them for the app: the snapshot service with its safety
// image and its catch-up through the container's engine, and the account switch with its image and last
// snapshot, all against quenvale-cloud on loopback.
#include "features/sync/application/sync_application_providers.h"

#include "core/config/app_env.h"
#include "core/database/app_database.h"
#include "core/database/maintenance/database_maintenance_io.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/account_records.h"
#include "core/logging/app_logger.h"
#include "core/network/create_http_client.h"
#include "core/network/http_client.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/security/secure_storage_service.h"
#include "core/text/number_text.h"
#include "features/sync/application/local_data_reset_service.h"
#include "features/sync/application/sync_snapshot_service.h"
#include "features/sync/data/sync_providers.h"
#include "features/sync/domain/sync_key_store.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/in_memory_secure_store.h"
#include "support/sync_cloud_device.h"
#include "support/temp_dir.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qv {
namespace {

// Blocks until the count is read. The table name is pasted into the SQL, so pass only literals.
std::int64_t providerTestCount(db::AppDatabase& db, const std::string& table) {
    return db.run([&](db::Executor& ex) { return ex.selectValue("SELECT COUNT(*) FROM " + table)->toInt(); }).result();
}

// Device a is put together by hand and fills the cloud; the second desktop, b, gets its services
// from a ProviderContainer. Only the database, storage, client, preferences and logger are
// overridden, so the hooks and steps under test are the ones the app runs.
TEST(SyncApplicationProviders, TheContainersSnapshotServiceAndAccountSwitchKeepImagesAndReachTheCloud) {
    qv::testing::TempDir dir;
    cloud::testing::RunningCloud cloud;
    // Starts at the cloud's own time, but the two clocks are separate from then on and have to be
    // advanced together.
    qv::testing::FakeClock clock{DateTime::fromMillisecondsSinceEpoch(cloud.clockMs->load(), true)};
    const std::string baseUrl = "http://127.0.0.1:" + intText(cloud.port);
    qv::testing::SyncCloudDevice a(dir.file("a.sqlite"), baseUrl, cloud.signIn("yara", "laptop"), clock);
    // Asks for the root key before anything is sealed; the engine refuses to run on a store that
    // has no key or is not trusted.
    a.keys->rootKey();
    a.keys->markTrusted();
    // A raw insert does not queue anything for sync, so the write below records the same row in
    // the outbox.
    a.db->run([](db::Executor& ex) {
          ex.execute("INSERT INTO account_records (id, name, type, currency, created_at, updated_at) VALUES "
                     "('acc-1', 'Broker', 'securities', 'USD', 1, 1)");
      }).waitForFinished();
    a.write([](db::Executor& ex, const db::SyncOutboxService& outbox) {
        outbox.recordAccount(ex, *ex.selectOne<AccountRecord>("WHERE id = 'acc-1'"));
    });
    // The event must be on the server before the snapshot is made, so that the snapshot stands at
    // a real position in the event log.
    a.sync();
    a.snapshots->createSnapshot().waitForFinished();
    const auto first = cloud.store->latestSnapshot(a.workspaceId);
    ASSERT_TRUE(first);

    // The second desktop, as start-up composes it.
    const auto session = cloud.signIn("yara", "desktop");
    auto database = db::testing::openDatabase(dir.file("b.sqlite"));
    database->run([&](db::Executor& ex) {
          const db::SyncStateRepository state(*database, clock);
          // Without both ids and the enabled flag, execute throws SyncNotConfiguredException
          // before it contacts the server.
          state.setIdentity(ex, session["device"]["id"], session["workspace"]["id"]);
          state.setEnabled(ex, true);
      }).waitForFinished();
    auto secrets = std::make_shared<qv::testing::InMemorySecureStore>();
    secrets->write("auth_token", session["accessToken"]);
    auto storage = std::make_shared<SecureStorageService>(secrets);
    HttpClientHooks hooks;
    // Replaces the client's waiting with nothing, so a pause between tries costs the test no time.
    hooks.sleeper = [](std::chrono::milliseconds, const CancelToken*) {};
    auto client = createHttpClient(AppEnv{AppEnvironment::dev, baseUrl}, AppLogger("Quenval.网络"),
                                   std::make_shared<qv::testing::SyncCloudDeviceNetwork>(), storage, hooks);
    std::shared_ptr<PreferencesService> preferences{
        PreferencesService::create(std::make_shared<InMemoryPreferencesStore>(), AppLogger("Quenval.偏好设置")).release()};
    ProviderContainer c{{databaseStateProvider.overrideWithValue(database),
                         secureStorageServiceProvider.overrideWithValue(storage),
                         httpClientProvider.overrideWithValue(client),
                         preferencesServiceProvider.overrideWithValue(preferences),
                         appLoggerProvider.overrideWithValue(AppLogger("Quenval"))}};
    // Read from the container, so this is the store that the container's engine and ciphers work
    // with.
    auto keys = c.read(syncKeyStoreProvider);
    keys->setActiveUser(session["user"].value("id", std::string("user")));
    // The same root key as device a: without it b could not open what a sealed.
    keys->setRootKey(a.keys->rootKey());
    keys->markTrusted();

    const auto restored = c.read(syncSnapshotServiceProvider)->bootstrapIfNeeded().result();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->seq, first->seq);
    // Shows that the catch-up hook found the container's engine alive and that its pull went
    // through while the restore held the lock.
    EXPECT_TRUE(restored->caughtUp);
    EXPECT_EQ(providerTestCount(*database, "account_records"), 1);
    // The image comes from the beforeReplace hook; nothing else has made one for b so far.
    EXPECT_EQ(db::listLocalBackups("b", dir.path().string()).size(), 1u);

    // The switch keeps another image, leaves a last snapshot of this desktop and clears the data.
    clock.advanceSeconds(2);
    cloud.advanceSeconds(2);  // the newer of two snapshots of one seq is the later one
    // True discards what is unsent, so neither a sync nor the pending check can stop the switch.
    c.read(accountSwitchServiceProvider)->prepareSwitch(true);
    EXPECT_EQ(providerTestCount(*database, "account_records"), 0);
    EXPECT_GE(db::listLocalBackups("b", dir.path().string()).size(), 1u);
    // Both devices signed in as the same user, so b's upload is looked up in the workspace of a.
    const auto last = cloud.store->latestSnapshot(a.workspaceId);
    ASSERT_TRUE(last);
    // A failed snapshot is only logged by prepareSwitch, so a new id is the one sign here that the
    // upload took place.
    EXPECT_NE(last->id, first->id);
}

}  // namespace
}  // namespace qv
