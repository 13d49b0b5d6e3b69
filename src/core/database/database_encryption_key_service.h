#pragma once

#include "core/database/database_error.h"
#include "core/security/secure_storage_service.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <string>

namespace qv::db {

// Encryption refused because the secret store keeps the key for this run only: after the program ends
// the database could never be opened again. The message is the catalog's English
// `exportEncryptionNeedsLastingStore`; a screen shows that text in the user's language.
class SecretStoreNotLastingException : public DatabaseKeyException {
public:
    SecretStoreNotLastingException();
};

// The database key and the encryption flag, kept in the keychain through the secure storage. The
// keychain answers on the UI thread, so its blocking calls wait on a worker, never on the caller's
// thread; its failures reach the caller through the returned futures.
class DatabaseEncryptionKeyService {
public:
    static constexpr const char* keyItem = secure_keys::kDatabaseEncryptionKey;
    static constexpr const char* enabledItem = secure_keys::kDatabaseEncryptionEnabled;

    explicit DatabaseEncryptionKeyService(std::shared_ptr<SecureStorageService> storage);

    // The stored key text, or nothing.
    QFuture<std::optional<std::string>> readKey();
    // The stored key when it is a usable raw key (64 lower-case hexadecimal characters); otherwise a new
    // key from the secure random source, stored and returned. Fails with SecretStoreNotLastingException,
    // making and storing nothing, where the secret store keeps values for this run only.
    QFuture<std::string> ensureKey();
    QFuture<bool> isEnabled();
    QFuture<void> setEnabled(bool enabled);

    // 32 random bytes as 64 lower-case hexadecimal characters.
    static std::string generateKey();

private:
    std::shared_ptr<SecureStorageService> storage_;
};

}  // namespace qv::db
