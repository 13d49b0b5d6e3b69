#pragma once

#include "core/security/secure_storage_service.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <string>

namespace qv::db {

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
    // key from the secure random source, stored and returned.
    QFuture<std::string> ensureKey();
    QFuture<bool> isEnabled();
    QFuture<void> setEnabled(bool enabled);

    // 32 random bytes as 64 lower-case hexadecimal characters.
    static std::string generateKey();

private:
    std::shared_ptr<SecureStorageService> storage_;
};

}  // namespace qv::db
