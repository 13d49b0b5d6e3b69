/*
 * Drives the controller against real database files in a temporary directory, with fakes for the
 * program around it. FakeHost holds the live instance and records instances created, swaps and
 * flag changes, while the key service works over an in-memory store whose contents the tests can
 * alter. Every test starts from a plaintext database with the single account a1, and reading that
 * row back shows that the data survived an operation. Operations run on the controller's worker,
 * so the tests wait on the returned future before they look at the host.
 */
#include "core/database/maintenance/database_maintenance_controller.h"

#include "core/database/app_database.h"
#include "core/database/database_encryption_key_service.h"
#include "core/database/executor.h"
#include "core/database/maintenance/database_maintenance_exception.h"
#include "core/security/secure_storage_service.h"
#include "support/database_fixture.h"
#include "support/in_memory_secure_store.h"
#include "support/temp_dir.h"

#include <QFuture>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace qv::db {
namespace {

namespace fs = std::filesystem;

// The program around the controller: the holder of the live database and the in-progress flag.
class FakeHost : public DatabaseMaintenanceHost {
public:
    explicit FakeHost(std::string root) : root_(std::move(root)) {}
    std::string databaseName() override { return "quenval"; }
    std::string rootDirectory() override { return root_; }
    std::shared_ptr<AppDatabase> liveDatabase() override {
        std::lock_guard l(mutex);
        return live;
    }
    std::shared_ptr<AppDatabase> createDatabase(const std::optional<std::string>& key) override {
        std::lock_guard l(mutex);
        // Counted apart from swaps, so an instance that was created but never made live shows up
        // as a difference between the two.
        ++created;
        return testing::openDatabase(databasePath("quenval", root_), key);
    }
    void swapDatabase(std::shared_ptr<AppDatabase> db) override {
        std::lock_guard l(mutex);
        ++swaps;
        live = std::move(db);
    }
    void setInProgress(bool v) override {
        std::lock_guard l(mutex);
        flags.push_back(v);
    }

    // Guards the fields below, which the controller's worker changes while the test thread may be
    // using them.
    std::mutex mutex;
    std::shared_ptr<AppDatabase> live;
    int created = 0, swaps = 0;
    // Every setInProgress call in order; one complete operation adds true, then false.
    std::vector<bool> flags;

private:
    std::string root_;
};

class FakeRebuild : public ProjectionRebuildRequest {
public:
    QFuture<void> rebuildAll() override {
        ++calls;
        // The failure travels in the future instead of being thrown here, so it surfaces where the
        // controller waits for the rebuild.
        if (fail) return QtFuture::makeExceptionalFuture(std::make_exception_ptr(std::runtime_error("rebuild failed")));
        return QtFuture::makeReadyFuture();
    }
    // Atomic because the worker increments it and the test thread reads it.
    std::atomic<int> calls = 0;
    bool fail = false;
};

// Returns the id column, in id order. It also serves as a check that the instance is open, since a
// closed one makes it throw DatabaseClosedException.
std::vector<std::string> accountNames(AppDatabase& db) {
    return testing::await(db.run([](Executor& ex) {
        std::vector<std::string> out;
        for (const auto& r : ex.select("SELECT id FROM account_records ORDER BY id")) out.push_back(r["id"].toText());
        return out;
    }));
}

// Members are initialised in the order declared, and later ones use earlier ones: host needs dir,
// keys needs store, and controller needs host, keys and rebuild. Keep that order when adding a
// field.
struct Controller : ::testing::Test {
    qv::testing::TempDir dir;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>(dir.path().string());
    std::shared_ptr<qv::testing::InMemorySecureStore> store = std::make_shared<qv::testing::InMemorySecureStore>();
    std::shared_ptr<DatabaseEncryptionKeyService> keys =
        std::make_shared<DatabaseEncryptionKeyService>(std::make_shared<SecureStorageService>(store));
    std::shared_ptr<FakeRebuild> rebuild = std::make_shared<FakeRebuild>();
    std::unique_ptr<DatabaseMaintenanceController> controller =
        std::make_unique<DatabaseMaintenanceController>(host, keys, rebuild);

    void SetUp() override {
        // Opened directly and not through createDatabase, so `created` and `swaps` still stand at
        // 0 when a test begins.
        host->live = testing::openDatabase(databasePath("quenval", dir.path().string()), std::nullopt);
        testing::await(host->live->run([](Executor& ex) {
            ex.execute(
                "INSERT INTO account_records (id, name, type, currency, created_at, updated_at) VALUES "
                "('a1', 'Broker', 'securities', 'USD', 1, 1)");
        }));
    }
    // Gives "-" when the flag was never written, which keeps that case apart from a stored "0".
    std::string flag() { return store->read("database_encryption_enabled").value_or("-"); }
};

// The fixed text for the case without an exception turns a missing throw into a readable mismatch
// in EXPECT_EQ.
std::string errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST_F(Controller, EncryptionOnAndOffSwapsTheLiveDatabase) {
    // Held so that the replaced instance stays alive and can be shown to be closed further down.
    auto old = host->live;
    const auto on = controller->setEncryptionEnabled(true).result();
    EXPECT_TRUE(on.encrypted);
    EXPECT_FALSE(on.backupPath.has_value());
    EXPECT_TRUE(controller->isEncryptionEnabled());
    EXPECT_EQ(flag(), "1");
    EXPECT_EQ(rebuild->calls, 1);
    ASSERT_NE(host->live, old);
    EXPECT_TRUE(host->live->encrypted());
    EXPECT_EQ(accountNames(*host->live), std::vector<std::string>{"a1"});
    EXPECT_THROW(accountNames(*old), DatabaseClosedException);
    const std::string key = *keys->readKey().result();

    // Already encrypted: nothing happens, not even the flag.
    store->write("database_encryption_enabled", "0");
    EXPECT_TRUE(controller->setEncryptionEnabled(true).result().encrypted);
    // Still the one swap of the first call: the repeated request returned before closing or
    // opening anything.
    EXPECT_EQ(host->swaps, 1);
    EXPECT_EQ(flag(), "0");
    // The header counts, not the flag.
    EXPECT_TRUE(controller->isEncryptionEnabled());

    EXPECT_FALSE(controller->setEncryptionEnabled(false).result().encrypted);
    EXPECT_FALSE(controller->isEncryptionEnabled());
    EXPECT_EQ(flag(), "0");
    EXPECT_TRUE(controller->setEncryptionEnabled(true).result().encrypted);
    EXPECT_EQ(*keys->readKey().result(), key);  // the same key again
    EXPECT_EQ(accountNames(*host->live), std::vector<std::string>{"a1"});
}

TEST_F(Controller, RefusesEncryptionWhileTheSecretStoreLastsOneRun) {
    store->setKeepsSecretsAfterExit(false);
    auto old = host->live;
    auto refused = controller->setEncryptionEnabled(true);
    EXPECT_THROW(refused.waitForFinished(), SecretStoreNotLastingException);
    // A future keeps its exception and throws it again on each wait, so type and text can be
    // checked one after the other.
    EXPECT_EQ(errorOf([&] { refused.waitForFinished(); }),
              "Encryption cannot be turned on: this device has no system credential store, so the key would last "
              "only until Quenvale closes and the database could not be opened again. Install a system credential "
              "store and try again.");
    // Nothing changed: no key, no flag, the same live database, still plaintext and open.
    EXPECT_TRUE(store->snapshot().empty());
    EXPECT_FALSE(controller->isEncryptionEnabled());
    EXPECT_EQ(host->live, old);
    // The key is requested before the live database is closed, so the refusal comes before any new
    // instance is made.
    EXPECT_EQ(host->created, 0);
    EXPECT_EQ(accountNames(*host->live), std::vector<std::string>{"a1"});
    // Even a refused operation raises the flag and lowers it again.
    EXPECT_EQ(host->flags, (std::vector<bool>{true, false}));
    // Turning it off needs no lasting key, and once the store lasts, on works.
    EXPECT_FALSE(controller->setEncryptionEnabled(false).result().encrypted);
    store->setKeepsSecretsAfterExit(true);
    EXPECT_TRUE(controller->setEncryptionEnabled(true).result().encrypted);
}

TEST_F(Controller, OperationsRunOneAfterAnotherInOrder) {
    // All three are requested without waiting, so the later ones can queue up behind the first.
    auto first = controller->setEncryptionEnabled(true);
    auto second = controller->exportPortableImage();
    auto third = controller->setEncryptionEnabled(false);
    const QByteArray image = second.result();
    // Checked without a wait of its own: the export's result can exist only once the operation
    // queued before it has ended.
    EXPECT_TRUE(first.isFinished());
    // The live file is encrypted at this point, yet the exported image carries the plain header.
    EXPECT_TRUE(looksLikeSqlite(image));
    EXPECT_FALSE(third.result().encrypted);
    std::lock_guard l(host->mutex);
    // Three operations give three pairs. Overlapping ones would show two true values in a row.
    EXPECT_EQ(host->flags, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(Controller, AFailedRestoreReopensThePreviousDatabase) {
    controller->setEncryptionEnabled(true).result();
    const auto before = host->swaps;
    // The explicit length of 38 keeps the bytes after the embedded NUL. The first eight bytes pass
    // looksLikeSqlite, so the junk is treated as a plain image and is refused only when SQLite
    // tries to read it.
    const QByteArray junk("SQLite format 3\0 not a database at all", 38);
    auto failed = controller->restoreSqlite(junk);
    EXPECT_THROW(failed.waitForFinished(), NotADatabaseImageException);
    EXPECT_EQ(errorOf([&] { failed.waitForFinished(); }), NotADatabaseImageException().what());
    // The restore had closed the live instance before it failed, so the one extra swap is a fresh
    // instance opened on the unchanged file.
    EXPECT_EQ(host->swaps, before + 1);
    EXPECT_TRUE(host->live->encrypted());
    EXPECT_EQ(accountNames(*host->live), std::vector<std::string>{"a1"});
    std::lock_guard l(host->mutex);
    EXPECT_FALSE(host->flags.back());
}

TEST_F(Controller, RestoreGivesTheSafetyCopyAndInspectReadsTheStoredKey) {
    const QByteArray image = controller->exportPortableImage().result();
    // The image still holds a1 while the live table is now empty, so a1 can come back only through
    // the restore.
    testing::await(host->live->run([](Executor& ex) { ex.execute("DELETE FROM account_records"); }));
    controller->setEncryptionEnabled(true).result();
    const auto restored = controller->restoreSqlite(image).result();
    // The image was plain, but it is re-keyed to the live file's key before it takes its place.
    EXPECT_TRUE(restored.encrypted);
    ASSERT_TRUE(restored.backupPath.has_value());
    EXPECT_TRUE(fs::exists(*restored.backupPath));
    EXPECT_EQ(accountNames(*host->live), std::vector<std::string>{"a1"});
    bool listed = false;
    for (const auto& b : controller->localBackups()) listed |= b.path == *restored.backupPath;
    EXPECT_TRUE(listed);

    std::ifstream in(databasePath("quenval", dir.path().string()), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // The raw bytes of the live file lack the plain header, so the inspection below can read a
    // version only by opening them with the stored key.
    const QByteArray encrypted(s.str().data(), static_cast<qsizetype>(s.str().size()));
    EXPECT_EQ(controller->inspectSqlite(encrypted).result().userVersion, 30);
}

// After the swap a failure is only reported: no second database is opened beside the live one.
TEST_F(Controller, AFailureAfterTheSwapIsOnlyReported) {
    rebuild->fail = true;
    auto f = controller->setEncryptionEnabled(true);
    EXPECT_EQ(errorOf([&] { f.waitForFinished(); }), "rebuild failed");
    // The rebuild runs outside the try block that reopens after a failure. Had the reopening run
    // as well, this would be 2.
    EXPECT_EQ(host->created, 1);
    EXPECT_EQ(host->swaps, 1);
    EXPECT_TRUE(host->live->encrypted());
    EXPECT_EQ(accountNames(*host->live), std::vector<std::string>{"a1"});
}

TEST_F(Controller, EncryptedFileWithoutStoredKey) {
    controller->setEncryptionEnabled(true).result();
    store->remove("database_encryption_key");
    const auto swaps = host->swaps;
    // The empty bytes are never looked at: the header says encrypted and no key is stored, so the
    // restore stops before it closes the live database.
    auto f = controller->restoreSqlite(QByteArray());
    EXPECT_EQ(errorOf([&] { f.waitForFinished(); }), "数据库已加密，但本机缺少密钥。");
    EXPECT_EQ(host->swaps, swaps);  // nothing was closed
    // The instance that was already open goes on working without the stored key.
    EXPECT_EQ(accountNames(*host->live), std::vector<std::string>{"a1"});
}

}  // namespace
}  // namespace qv::db
