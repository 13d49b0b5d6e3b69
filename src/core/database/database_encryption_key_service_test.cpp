#include "core/database/database_encryption_key_service.h"

#include "core/database/app_database.h"
#include "core/database/secret_store.h"
#include "core/database/secure_storage_secret_store.h"
#include "core/security/secure_store.h"
#include "support/in_memory_secure_store.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qv::db {
namespace {

TEST(DatabaseEncryptionKeyServiceTest, EnsureKeyMakesAndKeepsARawKey) {
    auto store = std::make_shared<MemorySecretStore>();
    DatabaseEncryptionKeyService service(store);
    EXPECT_EQ(service.readKey().result(), std::nullopt);
    const auto key = service.ensureKey().result();
    EXPECT_TRUE(isValidDatabaseKey(key)) << key;
    EXPECT_EQ(service.readKey().result(), key);
    EXPECT_EQ(service.ensureKey().result(), key);
    EXPECT_NE(DatabaseEncryptionKeyService::generateKey(), key);
}

TEST(DatabaseEncryptionKeyServiceTest, UnusableStoredKeysAreReplaced) {
    for (const std::string& stored : {std::string(63, 'a'), std::string(64, 'A'), std::string(64, 'z')}) {
        auto store = std::make_shared<MemorySecretStore>();
        store->items["database_encryption_key"] = stored;
        DatabaseEncryptionKeyService service(store);
        EXPECT_EQ(service.readKey().result(), stored);  // read returns what is there
        const auto key = service.ensureKey().result();
        EXPECT_NE(key, stored);
        EXPECT_TRUE(isValidDatabaseKey(key));
        EXPECT_EQ(store->items["database_encryption_key"], key);
    }
}

TEST(DatabaseEncryptionKeyServiceTest, TheFlagIsOnOnlyForOne) {
    auto store = std::make_shared<MemorySecretStore>();
    DatabaseEncryptionKeyService service(store);
    EXPECT_FALSE(service.isEnabled().result());
    service.setEnabled(true).waitForFinished();
    EXPECT_TRUE(service.isEnabled().result());
    EXPECT_EQ(store->items["database_encryption_enabled"], "1");
    const auto key = service.ensureKey().result();
    service.setEnabled(false).waitForFinished();
    EXPECT_FALSE(service.isEnabled().result());
    EXPECT_EQ(service.readKey().result(), key);
    store->items["database_encryption_enabled"] = "true";
    EXPECT_FALSE(service.isEnabled().result());
}

TEST(DatabaseEncryptionKeyServiceTest, OverSecureStorageTheKeyIsStoredButNeverLogged) {
    qv::testing::LogCapture logs;
    auto store = std::make_shared<testing::InMemorySecureStore>();
    auto storage = std::make_shared<SecureStorageService>(store, AppLogger("Quenval.安全存储"));
    DatabaseEncryptionKeyService service(std::make_shared<SecureStorageSecretStore>(storage));
    const auto key = service.ensureKey().result();
    EXPECT_EQ(store->read("database_encryption_key"), key);
    service.setEnabled(true).waitForFinished();
    EXPECT_TRUE(service.isEnabled().result());
    EXPECT_FALSE(logs.messages().empty());
    EXPECT_EQ(logs.all().find(key), std::string::npos);
}

}  // namespace
}  // namespace qv::db
