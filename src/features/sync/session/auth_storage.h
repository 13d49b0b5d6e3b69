#pragma once

#include "features/sync/session/auth_session.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class SecureStorageService;
namespace db {
class AppDatabase;
}

// Where the cloud session lives between runs. Keychain failures propagate to the caller.
class AuthStorage {
public:
    virtual ~AuthStorage() = default;
    virtual void saveSession(const AuthSession& session) = 0;
    virtual std::optional<AuthSession> readSession() = 0;
    // True when a record exists, readable or not.
    virtual bool hasSession() = 0;
    virtual void clearSession() = 0;
    virtual void saveLastUserId(const std::optional<std::string>& userId) = 0;
    virtual std::optional<std::string> lastUserId() = 0;
    virtual std::string deviceNonce() = 0;
};

class SecureAuthStorage : public AuthStorage {
public:
    // `now` dates a stored session without a readable expiry; `newUuid` makes the nonce (random v4 when empty).
    SecureAuthStorage(std::shared_ptr<SecureStorageService> storage, std::function<AuthTime()> now = authNow,
                      std::function<std::string()> newUuid = {});
    // The last user id says whose data the database holds, and must outlast a keychain that lives only for the
    // run: with a database it is kept in its app_kv (and in the keychain too); the keychain's value still
    // answers where app_kv has none yet.
    SecureAuthStorage(std::shared_ptr<SecureStorageService> storage, std::shared_ptr<db::AppDatabase> database,
                      std::function<AuthTime()> now = authNow, std::function<std::string()> newUuid = {});

    void saveSession(const AuthSession& session) override;
    std::optional<AuthSession> readSession() override;
    bool hasSession() override;
    void clearSession() override;
    void saveLastUserId(const std::optional<std::string>& userId) override;
    std::optional<std::string> lastUserId() override;
    std::string deviceNonce() override;

private:
    std::shared_ptr<SecureStorageService> storage_;
    std::shared_ptr<db::AppDatabase> database_;
    std::function<AuthTime()> now_;
    std::function<std::string()> newUuid_;
};

}  // namespace qv
