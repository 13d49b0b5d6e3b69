/*
 * Drives the key service over an in-memory secret store and checks what its futures return against
 * what the store holds afterwards. Calling result() or waitForFinished() makes an asynchronous
 * step finish before the next check, and rethrows its failure. Every test builds its own store, so
 * no key or flag carries over. The checks cover making, keeping, replacing and refusing a key,
 * then the flag and the log.
 */
#include "core/database/database_encryption_key_service.h"

#include "core/database/app_database.h"
#include "support/in_memory_secure_store.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qv::db {
namespace {

// The key service over an in-memory keychain, whose items the tests look at directly.
struct Keychain {
    // Declared before the service, whose initializer uses this pointer: members are built in
    // declaration order.
    std::shared_ptr<qv::testing::InMemorySecureStore> store = std::make_shared<qv::testing::InMemorySecureStore>();
    DatabaseEncryptionKeyService service{std::make_shared<SecureStorageService>(store)};
    // Gives "-" for an item that is not stored, so a mismatch shows as text instead of an
    // exception.
    std::string item(const char* key) const { return store->read(key).value_or("-"); }
};

TEST(DatabaseEncryptionKeyServiceTest, EnsureKeyMakesAndKeepsARawKey) {
    Keychain keychain;
    auto& service = keychain.service;
    EXPECT_EQ(service.readKey().result(), std::nullopt);
    const auto key = service.ensureKey().result();
    EXPECT_TRUE(isValidDatabaseKey(key)) << key;
    EXPECT_EQ(service.readKey().result(), key);
    // A usable key comes back unchanged; a second key here would make a database encrypted with
    // the first one unreadable.
    EXPECT_EQ(service.ensureKey().result(), key);
    EXPECT_NE(DatabaseEncryptionKeyService::generateKey(), key);
}

TEST(DatabaseEncryptionKeyServiceTest, NoKeyIsMadeOrHandedOutFromAStoreThatLastsOneRun) {
    Keychain keychain;
    keychain.store->setKeepsSecretsAfterExit(false);
    EXPECT_THROW(keychain.service.ensureKey().waitForFinished(), SecretStoreNotLastingException);
    EXPECT_TRUE(keychain.store->snapshot().empty());
    // Not even a key written earlier in this run: it would be gone at exit all the same.
    keychain.store->write("database_encryption_key", std::string(64, 'a'));
    EXPECT_THROW(keychain.service.ensureKey().waitForFinished(), SecretStoreNotLastingException);
    // Reading what is there stays possible.
    EXPECT_EQ(keychain.service.readKey().result(), std::string(64, 'a'));
}

TEST(DatabaseEncryptionKeyServiceTest, UnusableStoredKeysAreReplaced) {
    // One digit short, upper case, and the right length with a letter outside hexadecimal: each
    // breaks one rule of the key form.
    for (const std::string& stored : {std::string(63, 'a'), std::string(64, 'A'), std::string(64, 'z')}) {
        Keychain keychain;
        keychain.store->write("database_encryption_key", stored);
        auto& service = keychain.service;
        EXPECT_EQ(service.readKey().result(), stored);  // read returns what is there
        const auto key = service.ensureKey().result();
        EXPECT_NE(key, stored);
        EXPECT_TRUE(isValidDatabaseKey(key));
        EXPECT_EQ(keychain.item("database_encryption_key"), key);
    }
}

TEST(DatabaseEncryptionKeyServiceTest, TheFlagIsOnOnlyForOne) {
    Keychain keychain;
    auto& service = keychain.service;
    EXPECT_FALSE(service.isEnabled().result());
    service.setEnabled(true).waitForFinished();
    EXPECT_TRUE(service.isEnabled().result());
    EXPECT_EQ(keychain.item("database_encryption_enabled"), "1");
    const auto key = service.ensureKey().result();
    // Switching the flag off leaves the key in place, so the read below still finds the one made
    // before.
    service.setEnabled(false).waitForFinished();
    EXPECT_FALSE(service.isEnabled().result());
    EXPECT_EQ(service.readKey().result(), key);
    keychain.store->write("database_encryption_enabled", "true");
    EXPECT_FALSE(service.isEnabled().result());
}

TEST(DatabaseEncryptionKeyServiceTest, OverSecureStorageTheKeyIsStoredButNeverLogged) {
    qv::testing::LogCapture logs;
    auto store = std::make_shared<qv::testing::InMemorySecureStore>();
    auto storage = std::make_shared<SecureStorageService>(store, AppLogger("Quenval.安全存储"));
    DatabaseEncryptionKeyService service(storage);
    const auto key = service.ensureKey().result();
    EXPECT_EQ(store->read("database_encryption_key"), key);
    service.setEnabled(true).waitForFinished();
    EXPECT_TRUE(service.isEnabled().result());
    // With no message captured at all, the search for the key below would pass without proving
    // anything.
    EXPECT_FALSE(logs.messages().empty());
    EXPECT_EQ(logs.all().find(key), std::string::npos);
}

}  // namespace
}  // namespace qv::db
