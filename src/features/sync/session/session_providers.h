#pragma once

#include "features/sync/session/auth_session.h"
#include "features/sync/application/sync_application_providers.h"  // the reset service
#include "platform/state/provider.h"

#include <QFuture>

#include <atomic>
#include <functional>

#include <memory>
#include <optional>
#include <string>

namespace qv {

class AuthRepository;
class AuthSyncIdentity;
class AuthBusinessDataProbe;
class LocalDataResetService;
class SyncScheduler;
class SystemBrowser;
namespace db {
class AppDatabase;
class SyncStateRepository;
}  // namespace db

// The session's view of the sync-state row, written on the database thread (blocks until written).
std::shared_ptr<AuthSyncIdentity> authSyncIdentityOver(std::shared_ptr<db::AppDatabase> db,
                                                       std::shared_ptr<db::SyncStateRepository> state);
// Whether the local database holds business data, as the account-switch guard asks it.
std::shared_ptr<AuthBusinessDataProbe> businessDataProbeOver(std::shared_ptr<LocalDataResetService> reset);

extern const Provider<std::shared_ptr<SystemBrowser>> systemBrowserProvider;
// The one owner of the cloud session; also refreshes the token of the cloud client when it expires.
extern const Provider<std::shared_ptr<AuthRepository>> authRepositoryProvider;

// The current session for the interface: restored at first, then every change the repository publishes.
// Sign-in and sign-out run off the UI thread; their futures carry the outcome.
class SessionController : public AsyncNotifier<std::optional<AuthSession>> {
public:
    QFuture<std::optional<AuthSession>> build() override;

    QFuture<AuthSession> signInWithAccount(const std::string& account, const std::string& password);
    QFuture<AuthSession> signInWithGoogle();
    QFuture<AuthSession> signInWithApple();
    QFuture<void> logout();
    QFuture<void> deleteAccount(bool clearLocalData);
    // Refreshes the session when it ends within 120 s; failures other than an ended session are logged only.
    // The future is that of the refresh started, or a finished one.
    QFuture<void> ensureFresh();
    // Tests set the time; the system time otherwise.
    void setNow(std::function<AuthTime()> now) { now_ = std::move(now); }

private:
    void startupBootstrap(const std::string& userId);
    QFuture<AuthSession> signIn(std::function<AuthSession(AuthRepository&)> how);

    std::shared_ptr<AuthRepository> repo_;
    std::shared_ptr<std::atomic<bool>> refreshing_ = std::make_shared<std::atomic<bool>>(false);
    std::function<AuthTime()> now_ = authNow;
};

extern const AsyncNotifierProvider<SessionController> sessionControllerProvider;
// The signed-in user's id; none while signed out or restoring.
extern const Provider<std::optional<std::string>> sessionUserIdProvider;

// Runs sync automatically; stopped when the provider is rebuilt or disposed.
extern const Provider<std::shared_ptr<SyncScheduler>> syncSchedulerProvider;

}  // namespace qv
