#include "core/database/database_encryption_key_service.h"

#include "core/database/app_database.h"
#include "core/database/secret_store.h"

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
    for (const std::string stored : {std::string(63, 'a'), std::string(64, 'A'), std::string(64, 'z')}) {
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

}  // namespace
}  // namespace qv::db
