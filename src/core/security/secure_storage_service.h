#pragma once

#include "core/logging/app_logger.h"

#include <memory>
#include <optional>
#include <string>

namespace qv {

class SecureStore;

// The read-only view the HTTP client's authentication step depends on.
class SecureStorageReader {
public:
    virtual ~SecureStorageReader() = default;
    virtual std::optional<std::string> read(const std::string& key) = 0;
};

// Keys kept in the keychain.
namespace secure_keys {
inline constexpr const char* kDatabaseEncryptionKey = "database_encryption_key";
inline constexpr const char* kDatabaseEncryptionEnabled = "database_encryption_enabled";
inline constexpr const char* kAppLockPinSalt = "app_lock_pin_salt";
inline constexpr const char* kAppLockPinHash = "app_lock_pin_hash";
inline constexpr const char* kAuthToken = "auth_token";
inline constexpr const char* kAuthSession = "auth_session";
inline constexpr const char* kAuthLastUserId = "auth_last_user_id";
inline constexpr const char* kAuthDeviceNonce = "auth_device_nonce";
inline constexpr const char* kSyncRootKey = "sync_root_key";
inline constexpr const char* kSyncRootKeyTrusted = "sync_root_key_trusted";
inline constexpr const char* kSyncRootKeyRegistered = "sync_root_key_registered";
// "sync_root_key.<scope>" and the like.
std::string scoped(const char* key, const std::string& scope);
}  // namespace secure_keys

// The one gateway to the keychain. Logs key names and presence, never values. Store errors are
// not caught: the operation throws and its log line is not written.
class SecureStorageService : public SecureStorageReader {
public:
    explicit SecureStorageService(std::shared_ptr<SecureStore> store, std::optional<AppLogger> logger = std::nullopt);

    std::optional<std::string> read(const std::string& key) override;
    void write(const std::string& key, const std::string& value);
    void deleteKey(const std::string& key);
    // Removes every value of this service, scoped keys included.
    void deleteAll();
    // False where the store keeps values for this run only; store errors are thrown.
    bool keepsSecretsAfterExit();

    static constexpr const char* kLoggerTag = "安全存储";

private:
    std::shared_ptr<SecureStore> store_;
    std::optional<AppLogger> logger_;
};

}  // namespace qv
