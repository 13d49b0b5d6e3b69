/*
 * Runs the factory reset on real database files in a temporary data directory and then inspects
 * the database, the keychain, the preferences and the files left over. Two tests let the reset
 * finish, one from an encrypted device and one from a plain one. The other two stop it at the
 * decryption, once by removing the key and once with a maintenance controller that works on a
 * different file, and check what must still be there. The reset's steps run on this thread's event
 * loop, so its future is awaited with QTest::qWaitFor; blocking on it straight away would keep the
 * steps from running.
 */
#include "features/settings/data/factory_reset_service.h"

#include "core/database/app_database.h"
#include "core/database/database_encryption_key_service.h"
#include "core/database/executor.h"
#include "core/database/maintenance/database_maintenance_controller.h"
#include "core/database/maintenance/database_maintenance_exception.h"
#include "core/database/maintenance/database_maintenance_io.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/preferences/preferences_service.h"
#include "features/sync/application/local_data_reset_service.h"
#include "platform/database/database_maintenance_providers.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/provider_container.h"
#include "support/app_lock_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <set>
#include <string>

namespace qv {
namespace {

namespace fs = std::filesystem;

// A device with an encrypted database holding an account and sync switched on, a safety copy beside it,
// keychain items, preferences with a profile choice, and the developer options unlocked.
class FactoryResetTest : public ::testing::Test {
protected:
    // Starts the device in a state where each step of the reset leaves a visible trace. The data
    // directory is set before the database is created, so that its file lands in the temporary
    // directory.
    void SetUp() override {
        previousDataDir_ = qgetenv("QUENVALE_DATA_DIR");
        qputenv("QUENVALE_DATA_DIR", dir_.path().string().c_str());
        auto database = std::make_shared<db::AppDatabase>("quenval", std::nullopt, nullptr);
        database
            ->run([](db::Executor& ex) {
                ex.execute(
                    "INSERT INTO account_records (id, name, type, currency, created_at, updated_at) VALUES "
                    "('a1', 'Broker', 'securities', 'USD', 1, 1)");
            })
            .waitForFinished();
        db::SyncStateRepository syncState(*database);
        // The callback refers to the local syncState, so the transaction has to be finished before
        // SetUp() returns.
        database->transaction([&syncState](db::Executor& ex) { syncState.setEnabled(ex, true); }).waitForFinished();
        // The two profile entries must survive the reset, while the theme mode must not.
        env_.preferencesStore->setString("active_profile", "default");
        env_.preferencesStore->setStringList("profiles", {"default", "work"});
        env_.preferencesStore->setString("theme_mode", "dark");
        env_.keychain->write("cloud_session", "{\"token\":\"t\"}");
        auto all = env_.overrides();
        all.push_back(databaseStateProvider.overrideWithValue(database));
        all.push_back(appLoggerProvider.overrideWithValue(AppLogger("Quenval")));
        container_ = std::make_unique<ProviderContainer>(std::move(all));
        // Unlocked here so that the test can see the reset lock it again.
        container_->read(featureExposureProvider.notifier())->unlockDeveloper();
    }
    void TearDown() override {
        // The container lets go of the database first, while the data directory it was opened
        // under is still set.
        container_.reset();
        qputenv("QUENVALE_DATA_DIR", previousDataDir_);
    }

    ProviderContainer& c() { return *container_; }
    // ASSERT macros leave only the function they stand in, and need it to return void. After a
    // failure here the calling test runs on, though it is already marked as failed.
    void encrypt() {
        auto done = c().read(databaseMaintenanceControllerProvider)->setEncryptionEnabled(true);
        // Keeps the event loop turning for up to 20 seconds while it waits.
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, 20000));
        ASSERT_TRUE(done.result().encrypted);
    }
    // Makes the copy that the reset has to delete, and checks that the file exists so that its
    // absence later means something.
    void keepSafetyCopy() {
        auto copy = keepDatabaseSafetyImage(c().read(appDatabaseProvider), *env_.clock);
        ASSERT_TRUE(QTest::qWaitFor([&] { return copy.isFinished(); }, 20000));
        ASSERT_TRUE(fs::exists(copy.result()));
    }
    // Asks the provider for the database on each call, since maintenance can swap the live one.
    // The table name is joined into the SQL because a name cannot be bound as a parameter.
    int count(const char* table) {
        auto n = c().read(appDatabaseProvider)->run([table](db::Executor& ex) {
            return ex.selectValue(std::string("SELECT count(*) FROM ") + table)->toInt();
        });
        // Blocking is fine here: the query does not need this thread's event loop, unlike the
        // reset.
        n.waitForFinished();
        return n.result();
    }
    // Searches subdirectories too and keeps bare file names, so a leftover is found wherever it
    // lies.
    std::set<std::string> filesOfTheDataDirectory() {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
            if (e.is_regular_file()) names.insert(e.path().filename().string());
        return names;
    }
    QFuture<void> reset() { return c().read(factoryResetServiceProvider)->reset(); }

    // The directory is declared first and so destroyed last, after the container and the
    // environment.
    testing::TempDir dir_;
    testing::AppLockEnvironment env_;
    QByteArray previousDataDir_;
    std::unique_ptr<ProviderContainer> container_;
};

TEST_F(FactoryResetTest, AnEncryptedDeviceEndsPlainEmptyAndAsNew) {
    // Encrypted before the copy is made, so the reset meets an encrypted database and a safety
    // copy together.
    encrypt();
    keepSafetyCopy();
    ASSERT_TRUE(c().read(appDatabaseProvider)->encrypted());

    auto done = reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, 20000));
    // The future is already finished; waitForFinished() is called because it rethrows an exception
    // stored in it.
    ASSERT_NO_THROW(done.waitForFinished());

    EXPECT_FALSE(c().read(appDatabaseProvider)->encrypted());
    EXPECT_EQ(count("account_records"), 0);
    // SetUp() switched sync on, which left a row here; the emptying removes it and does not just
    // clear its flag.
    EXPECT_EQ(count("sync_state_records"), 0);
    // Only the database itself (and its journal) is left: no safety copy, no leftover of the re-key.
    for (const auto& name : filesOfTheDataDirectory())
        EXPECT_TRUE(name == "quenval.sqlite" || name == "quenval.sqlite-wal" || name == "quenval.sqlite-shm") << name;
    EXPECT_TRUE(env_.keychain->snapshot().empty());
    auto& stored = *env_.preferencesStore;
    EXPECT_EQ(stored.getString("active_profile"), std::optional<std::string>("default"));
    EXPECT_EQ(stored.getStringList("profiles"), (std::optional<std::vector<std::string>>({"default", "work"})));
    // The stored "dark" is gone, so the service answers with its default, checked on the next
    // line.
    EXPECT_FALSE(stored.getString("theme_mode").has_value());
    EXPECT_EQ(c().read(preferencesServiceProvider)->themeMode(), ThemeMode::system);
    // Rebuilt from the emptied store: the developer options are locked again.
    EXPECT_FALSE(c().read(featureExposureProvider).developerUnlocked());

    // A new start finds no key and opens the plain file.
    container_.reset();
    auto reopened = std::make_shared<db::AppDatabase>("quenval", std::nullopt, nullptr);
    // The file was opened without a key, so this count could not be read if it were still
    // encrypted.
    auto accounts =
        reopened->run([](db::Executor& ex) { return ex.selectValue("SELECT count(*) FROM account_records")->toInt(); });
    accounts.waitForFinished();
    EXPECT_EQ(accounts.result(), 0);
}

// With nothing to decrypt the chain goes on with an empty result, and the loop over the safety
// copies has nothing to delete.
TEST_F(FactoryResetTest, APlainDeviceWithoutSafetyCopiesSkipsThoseSteps) {
    auto done = reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, 20000));
    ASSERT_NO_THROW(done.waitForFinished());
    EXPECT_EQ(count("account_records"), 0);
    EXPECT_TRUE(env_.keychain->snapshot().empty());
}

// The first failing step ends the reset and reaches the caller; what came before it stays done and nothing
// after it runs.
TEST_F(FactoryResetTest, AFailedDecryptionLeavesSyncOffAndEverythingElse) {
    encrypt();
    // The flag says encrypted but the key is gone: the decryption cannot open the file.
    for (const auto& [key, value] : env_.keychain->snapshot())
        if (key != "database_encryption_enabled") env_.keychain->remove(key);

    auto done = reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, 20000));
    // qWaitFor only tells that the future has ended; the failure itself comes out here.
    EXPECT_ANY_THROW(done.waitForFinished());
    // The account from SetUp() is still there, so the emptying step did not run. The count works
    // without the stored key because the live database is already open.
    EXPECT_EQ(count("account_records"), 1);
    auto live = c().read(appDatabaseProvider);
    // The callback holds its own share of the database, which keeps it alive for the repository
    // made inside.
    auto enabled = live->run([live](db::Executor& ex) { return db::SyncStateRepository(*live).get(ex)->enabled; });
    enabled.waitForFinished();
    // Sync was on in SetUp(), so this shows that the first step was done and not undone.
    EXPECT_FALSE(enabled.result());
    // The flag would be gone if the keychain had been wiped.
    EXPECT_EQ(env_.keychain->read("database_encryption_enabled"), std::optional<std::string>("1"));
    EXPECT_EQ(env_.preferencesStore->getString("theme_mode"), std::optional<std::string>("dark"));
}

// Maintenance that works on another, plain file: its decryption "succeeds" while the live database stays
// encrypted.
class OtherFileHost : public db::DatabaseMaintenanceHost {
public:
    // Shares the database that maintenance will take for the live one.
    explicit OtherFileHost(std::shared_ptr<db::AppDatabase> other) : other_(std::move(other)) {}
    std::string databaseName() override { return other_->name(); }
    std::string rootDirectory() override { return db::databaseDirectory(); }
    std::shared_ptr<db::AppDatabase> liveDatabase() override { return other_; }
    std::shared_ptr<db::AppDatabase> createDatabase(const std::optional<std::string>& key) override {
        return std::make_shared<db::AppDatabase>(other_->name(), key, nullptr);
    }
    // Replaces only this host's own database, so the one in the container stays as it was.
    void swapDatabase(std::shared_ptr<db::AppDatabase> database) override { other_ = std::move(database); }
    void setInProgress(bool) override {}

private:
    std::shared_ptr<db::AppDatabase> other_;
};

// The key goes only once the database no longer needs it: still encrypted after the decryption, the reset
// stops there with an error and the keychain, the data and the preferences stay.
TEST_F(FactoryResetTest, ADatabaseStillEncryptedAfterTheDecryptionKeepsItsKey) {
    encrypt();
    auto live = c().read(appDatabaseProvider);
    ASSERT_TRUE(live->encrypted());
    auto other = std::make_shared<db::AppDatabase>("other", std::nullopt, nullptr);
    // Runs one statement to its end, so the second database has been used before maintenance works
    // on it.
    other->run([](db::Executor& ex) { ex.selectValue("SELECT 1"); }).waitForFinished();
    // The key service is the device's own and still reports encryption as on, so the reset calls
    // this controller and does not skip the decryption.
    auto maintenance = std::make_shared<db::DatabaseMaintenanceController>(
        std::make_shared<OtherFileHost>(other), c().read(databaseEncryptionKeyServiceProvider), nullptr);
    auto all = env_.overrides();
    // The new container gets the same encrypted database, so the reset's check looks at that one
    // while the decryption works on "other".
    all.push_back(databaseStateProvider.overrideWithValue(live));
    all.push_back(appLoggerProvider.overrideWithValue(AppLogger("Quenval")));
    all.push_back(databaseMaintenanceControllerProvider.overrideWithValue(maintenance));
    // Everything needed from the old container was read above, since this assignment destroys it.
    container_ = std::make_unique<ProviderContainer>(std::move(all));
    // Taken after encrypt(), so it includes the key and the flag. It is compared as a whole at the
    // end, which would reveal a changed item as well as a deleted one.
    const auto keychain = env_.keychain->snapshot();
    ASSERT_TRUE(keychain.count("database_encryption_enabled"));

    auto done = reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, 20000));
    // This is the type thrown by the reset's own check that the database is plain.
    EXPECT_THROW(done.waitForFinished(), db::DatabaseMaintenanceException);
    EXPECT_EQ(env_.keychain->snapshot(), keychain);
    EXPECT_TRUE(c().read(appDatabaseProvider)->encrypted());
    // The account can still be read, and the unchanged theme mode below shows that the last step
    // was not reached either.
    EXPECT_EQ(count("account_records"), 1);
    EXPECT_EQ(env_.preferencesStore->getString("theme_mode"), std::optional<std::string>("dark"));
}

}  // namespace
}  // namespace qv
