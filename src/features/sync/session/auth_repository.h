#pragma once

#include "features/sync/session/auth_api.h"
#include "features/sync/session/auth_session.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppLogger;
class AuthStorage;
class SyncKeyStore;

// The sync-state row as the session sees it; the app wires it to the database.
class AuthSyncIdentity {
public:
    virtual ~AuthSyncIdentity() = default;
    virtual void setIdentity(const std::string& workspaceId, const std::string& deviceId) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void clear() = 0;
    // The workspace whose data the database last synced; none when it never had one.
    virtual std::optional<std::string> workspaceId() { return std::nullopt; }
};

// Answers whether this machine holds another account's data.
class AuthBusinessDataProbe {
public:
    virtual ~AuthBusinessDataProbe() = default;
    virtual bool hasBusinessData() = 0;
    // Clears the local data, the preferences too (after the account was deleted).
    virtual void clearLocalData() {}
};

// What the browser sign-ins hand back.
struct GoogleIdentityProvider {
    virtual ~GoogleIdentityProvider() = default;
    virtual std::string idToken() = 0;
    virtual void signOut() {}
};

struct AppleDesktopAuthorization {
    std::string authorizationCode;
    std::string redirectUri;
    std::string nonce;
};

struct AppleDesktopAuthProvider {
    virtual ~AppleDesktopAuthProvider() = default;
    virtual AppleDesktopAuthorization authorize() = 0;
    virtual void signOut() {}
};

struct AppleCredential {
    std::string identityToken;
    std::string nonce;
};

struct AppleIdentityProvider {
    virtual ~AppleIdentityProvider() = default;
    virtual AppleCredential credential() = 0;
    virtual void signOut() {}
};

struct DeviceInfoProvider {
    virtual ~DeviceInfoProvider() = default;
    virtual AuthDeviceInput describe(const std::string& nonce) = 0;
};

struct AuthRepositoryDeps {
    std::shared_ptr<AuthGateway> api;
    std::shared_ptr<AuthStorage> storage;
    std::shared_ptr<GoogleIdentityProvider> google;
    std::shared_ptr<AppleIdentityProvider> appleNative;        // optional
    std::shared_ptr<AppleDesktopAuthProvider> appleDesktop;    // optional
    std::shared_ptr<DeviceInfoProvider> deviceInfo;
    std::shared_ptr<AuthSyncIdentity> syncState;
    std::shared_ptr<SyncKeyStore> keyStore;                    // optional
    std::shared_ptr<AuthBusinessDataProbe> localData;          // optional
    std::shared_ptr<AppLogger> logger;                         // optional
    std::function<AuthTime()> now = authNow;
    // How long a best-effort server logout may take.
    std::chrono::milliseconds logoutTimeout{5000};
};

using AuthSessionListener = std::function<void(const std::optional<AuthSession>&)>;

// The one owner of the cloud session. Blocking calls: run them off the UI thread.
class AuthRepository : public std::enable_shared_from_this<AuthRepository> {
public:
    explicit AuthRepository(AuthRepositoryDeps deps);

    std::optional<AuthSession> restore();
    // Concurrent callers share one request and its outcome.
    AuthSession refresh();
    void invalidateSession(const std::string& reason) noexcept;

    AuthSession signInWithAccount(const std::string& account, const std::string& password);
    AuthSession signInWithGoogle();
    AuthSession signInWithGoogleIdentityToken(const std::string& token);
    AuthSession signInWithApple();
    void logout();
    void deleteAccount(bool clearLocalData);
    std::vector<AuthDevice> listDevices() { return deps_.api->listDevices(); }
    void revokeDevice(const std::string& id) { deps_.api->revokeDevice(id); }
    bool supportsApple() const { return deps_.appleNative || deps_.appleDesktop; }

    std::optional<AuthSession> currentSession() const;
    // The handle removes the listener.
    std::uint64_t addSessionListener(AuthSessionListener listener);
    void removeSessionListener(std::uint64_t handle);

private:
    AuthSession refreshInternal();
    void refreshInBackground();
    void persist(const AuthSession& session);
    void applyIdentitySafely(const AuthSession& session);
    void publish(const std::optional<AuthSession>& session);
    void guardAccountSwitch(const AuthSession& session);
    // Whether the database holds data of another account or workspace than the session's.
    bool holdsAnotherAccountsData(const AuthSession& session);
    void remoteLogoutBestEffort(const std::string& accessToken);
    void signOutProviders();
    AuthSession finishSignIn(const std::function<AuthSession(const AuthDeviceInput&)>& login, const char* successLine);
    void warn(const std::string& text) const;
    void info(const std::string& text) const;

    AuthRepositoryDeps deps_;
    mutable std::mutex mutex_;
    std::optional<AuthSession> current_;
    std::uint64_t generation_ = 0;
    std::optional<std::shared_future<AuthSession>> inFlight_;
    std::vector<std::pair<std::uint64_t, AuthSessionListener>> listeners_;
    std::uint64_t nextListener_ = 1;
};

}  // namespace qv
