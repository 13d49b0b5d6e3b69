/*
 * Wires the cloud session into the app: it assembles the auth repository, keeps the controller's
 * state in step with it, and derives the user id, key gate, sync controller and scheduler from
 * there. The repository holds the current session, and its listener posts changes to the
 * controller's thread, where they become the state other providers watch. Blocking keychain,
 * database and network work goes to workers. Their continuations hold the controller weakly and
 * check that it is still mounted before they touch its state.
 */
#include "features/sync/session/session_providers.h"

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/error/exception_text.h"
#include "core/network/create_http_client.h"
#include "core/network/http_client.h"
#include "core/preferences/preferences_service.h"
#include "features/mail/data/mail_unread_controller.h"
#include "features/sync/application/local_data_reset_service.h"
#include "features/sync/application/sync_application_providers.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/application/sync_snapshot_service.h"
#include "features/sync/data/sync_bookkeeping_repositories.h"
#include "features/sync/data/sync_gateway_providers.h"
#include "features/sync/data/sync_providers.h"
#include "features/sync/domain/sync_key_store.h"
#include "features/sync/session/auth_repository.h"
#include "features/sync/session/auth_storage.h"
#include "features/sync/session/cloud_config.h"
#include "features/sync/session/sign_in_services.h"
#include "features/sync/session/sync_controller.h"
#include "features/sync/session/sync_key_gate.h"
#include "features/sync/session/sync_scheduler.h"
#include "platform/database/database_providers.h"
#include "platform/database/sync_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "platform/services/container_hooks.h"

#include <QPointer>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

namespace qv {
namespace {

// The bound is inclusive: a session with exactly 120 seconds left is refreshed, one with 121 is
// not.
constexpr auto kEnsureFreshWindow = std::chrono::seconds(120);

// Gives the repository a synchronous view of the sync state row. Each call blocks until the
// database has finished and rethrows its failure, so it belongs on a worker; the controller runs
// the repository's sign-in, logout and deletion there. The lambdas copy the shared pointer, so the
// state repository lives as long as the queued work.
class DatabaseAuthSyncIdentity final : public AuthSyncIdentity {
public:
    DatabaseAuthSyncIdentity(std::shared_ptr<db::AppDatabase> db, std::shared_ptr<db::SyncStateRepository> state)
        : db_(std::move(db)), state_(std::move(state)) {}
    void setIdentity(const std::string& workspaceId, const std::string& deviceId) override {
        // The two interfaces take the ids in opposite order, and both are strings, so a mix-up
        // here would still compile.
        db_->run([s = state_, workspaceId, deviceId](db::Executor& ex) { s->setIdentity(ex, deviceId, workspaceId); })
            .waitForFinished();
    }
    void setEnabled(bool enabled) override {
        db_->run([s = state_, enabled](db::Executor& ex) { s->setEnabled(ex, enabled); }).waitForFinished();
    }
    void clear() override { db_->run([s = state_](db::Executor& ex) { s->clear(ex); }).waitForFinished(); }
    std::optional<std::string> workspaceId() override {
        // A missing row and a row without a workspace give the same empty answer.
        return db_->run([s = state_](db::Executor& ex) -> std::optional<std::string> {
                      const auto row = s->get(ex);
                      return row ? row->workspaceId : std::nullopt;
                  })
            .result();
    }

private:
    std::shared_ptr<db::AppDatabase> db_;
    std::shared_ptr<db::SyncStateRepository> state_;
};

// Turns the reset service's futures into blocking calls. An error inside them is rethrown by
// result() or waitForFinished(), so the repository sees a failed check or a failed clearing as an
// exception.
class ResetServiceDataProbe final : public AuthBusinessDataProbe {
public:
    explicit ResetServiceDataProbe(std::shared_ptr<LocalDataResetService> reset) : reset_(std::move(reset)) {}
    bool hasBusinessData() override { return reset_->hasBusinessData().result(); }
    void clearLocalData() override { reset_->clear().waitForFinished(); }

private:
    std::shared_ptr<LocalDataResetService> reset_;
};

// Google sign-in over the configured endpoints; without them it reports that it is not configured.
std::shared_ptr<GoogleIdentityProvider> googleProviderFor(const CloudConfig& config,
                                                          std::shared_ptr<SystemBrowser> browser) {
    GoogleLoopbackConfig google{config.googleAuthorizeUrl, config.googleTokenUrl, config.googleClientId,
                                config.googleClientSecret};
    // The token exchange gets a plain client of its own, not the cloud client, which carries the
    // token refresh step.
    return std::make_shared<GoogleLoopbackAuthAdapter>(google, launcherOf(std::move(browser)),
                                                       googleTokenExchange(plainIdentityHttpClient()));
}

std::shared_ptr<AppleDesktopAuthProvider> appleDesktopProviderFor(const CloudConfig& config,
                                                                  std::shared_ptr<HttpClient> cloud,
                                                                  std::shared_ptr<SystemBrowser> browser) {
    auto bridge = appleBridgeRequest(std::move(cloud));
    const bool configured = !config.appleAuthorizeBase.empty();
    // Missing configuration surfaces when a sign-in asks for the bridge, not when the adapter is
    // built, so the repository can be assembled without any Apple settings.
    auto checked = [bridge, configured](int port) {
        if (!configured) throw AuthException("identity_invalid", "Apple desktop sign-in is not configured.");
        return bridge(port);
    };
    return std::make_shared<AppleDesktopAuthAdapter>(checked, launcherOf(std::move(browser)),
                                                     config.appleAuthorizeBase);
}

// Never waits: app info that is still loading, has failed or holds an empty version gives no
// version, so describing the device is not held up by it.
std::optional<std::string> appVersionOf(const QFuture<AppInfo>& info) {
    try {
        if (!info.isFinished()) return std::nullopt;
        const std::string version = info.result().version;
        return version.empty() ? std::nullopt : std::optional<std::string>(version);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::shared_ptr<AuthSyncIdentity> authSyncIdentityOver(std::shared_ptr<db::AppDatabase> db,
                                                       std::shared_ptr<db::SyncStateRepository> state) {
    return std::make_shared<DatabaseAuthSyncIdentity>(std::move(db), std::move(state));
}

std::shared_ptr<AuthBusinessDataProbe> businessDataProbeOver(std::shared_ptr<LocalDataResetService> reset) {
    return std::make_shared<ResetServiceDataProbe>(std::move(reset));
}

const Provider<std::shared_ptr<SystemBrowser>> systemBrowserProvider{
    "systemBrowserProvider", [](Ref&) { return desktopSystemBrowser(); }};

namespace {

// The repository the cloud client's token refresh step asks. The step is added to a client once; a rebuilt
// repository (after a database swap) takes the place of the old one here.
class TokenRefreshSlot {
public:
    void set(const std::shared_ptr<AuthRepository>& repo) {
        std::lock_guard lock(mutex_);
        repo_ = repo;
    }
    std::shared_ptr<AuthRepository> get() const {
        // Returns an owning pointer, so a repository that is replaced during a refresh stays alive
        // until the caller lets go.
        std::lock_guard lock(mutex_);
        return repo_.lock();
    }

private:
    mutable std::mutex mutex_;
    // Weak because the client's refresh step holds this slot and the repository is built over that
    // same client; an owning pointer here could close a cycle that keeps all of them alive.
    std::weak_ptr<AuthRepository> repo_;
};

const Provider<std::shared_ptr<TokenRefreshSlot>> tokenRefreshSlotProvider{
    "tokenRefreshSlotProvider", [](Ref& ref) {
        auto slot = std::make_shared<TokenRefreshSlot>();
        // A new client leads to a new slot with its own refresh step. The logger below is read and
        // not watched, because a rebuild on its account would attach a second step to the same
        // client.
        auto client = ref.watch(httpClientProvider);
        attachTokenRefreshInterceptor(
            *client, ref.read(taggedLoggerProvider("认证")),
            [slot](const std::string& reason) {
                if (auto repo = slot->get()) repo->invalidateSession(reason);
            },
            [slot]() -> std::optional<std::string> {
                // Without a live repository there is no token to offer. An exception from
                // refresh() is not caught here and passes to the refresh step.
                auto repo = slot->get();
                if (!repo) return std::nullopt;
                return repo->refresh().accessToken;
            });
        return slot;
    }};

}  // namespace

// Watching the configuration, client, database and key store means that replacing one of them
// builds a new repository; the controller watches this provider and follows it.
const Provider<std::shared_ptr<AuthRepository>> authRepositoryProvider{
    "authRepositoryProvider", [](Ref& ref) {
        const CloudConfig config = ref.watch(cloudConfigProvider);
        auto client = ref.watch(httpClientProvider);
        auto browser = ref.watch(systemBrowserProvider);
        const AppLogger logger = ref.watch(taggedLoggerProvider("认证"));
        QFuture<AppInfo> appInfo;
        try {
            // Read, not watched, so that app info arriving later does not rebuild the repository
            // and disturb the session.
            appInfo = ref.read(appInfoProvider.future());
        } catch (...) {
        }
        AuthRepositoryDeps deps;
        deps.api = std::make_shared<AuthApi>(client);
        deps.storage =
            std::make_shared<SecureAuthStorage>(ref.watch(secureStorageServiceProvider), ref.watch(appDatabaseProvider));
        deps.google = googleProviderFor(config, browser);
        deps.appleNative = std::make_shared<AppleAuthAdapter>();
        deps.appleDesktop = appleDesktopProviderFor(config, client, browser);
        deps.deviceInfo = std::make_shared<DefaultDeviceInfoProvider>(
            [] { return std::optional<std::string>(QSysInfo::prettyProductName().toStdString()); },
            [appInfo] { return appVersionOf(appInfo); });
        deps.syncState = authSyncIdentityOver(ref.watch(appDatabaseProvider), ref.watch(syncStateRepositoryProvider));
        deps.keyStore = ref.watch(syncKeyStoreProvider);
        deps.localData = businessDataProbeOver(ref.watch(localDataResetServiceProvider));
        deps.logger = std::make_shared<AppLogger>(logger);
        auto repo = std::make_shared<AuthRepository>(std::move(deps));
        // Done last, so the refresh step can only reach a finished repository. The first watch
        // also creates the slot and thereby attaches the step to the client.
        ref.watch(tokenRefreshSlotProvider)->set(repo);
        return repo;
    }};

QFuture<std::optional<AuthSession>> SessionController::build() {
    repo_ = ref().watch(authRepositoryProvider);
    std::weak_ptr<NotifierBase> weak = weak_from_this();
    QPointer<QObject> context = ref().context();
    // Registered before the restore starts, so a change during the restore is not missed. The
    // repository may call from a worker thread, and the queued call moves the change to the
    // context's thread; the weak pointer keeps the listener from holding the controller alive.
    const auto handle = repo_->addSessionListener([weak, context](const std::optional<AuthSession>& session) {
        if (!context) return;
        QMetaObject::invokeMethod(
            context.data(),
            [weak, session] {
                auto self = std::static_pointer_cast<SessionController>(weak.lock());
                if (self && self->mounted()) self->setState(AsyncValue<std::optional<AuthSession>>::data(session));
            },
            Qt::QueuedConnection);
    });
    // The handle belongs to this particular repository. Capturing it by value unregisters from the
    // right one even after a rebuild has assigned a new `repo_`.
    ref().onDispose([repo = repo_, handle] { repo->removeSessionListener(handle); });
    auto repo = repo_;
    auto restored = QtConcurrent::run([repo]() -> std::optional<AuthSession> {
        auto restored = repo->restore();
        // A sign-in or refresh may finish while the stored session is being restored. The
        // repository's current session then wins, so the older stored one does not replace it in
        // the state.
        if (auto current = repo->currentSession()) return current;
        return restored;
    });
    // Runs beside the state and does not change it: the future returned below carries the session
    // or the error, and this continuation only starts the bootstrap when there is a session.
    whenFinished(restored, context, [weak](QFuture<std::optional<AuthSession>> done) {
        auto self = std::static_pointer_cast<SessionController>(weak.lock());
        if (!self || !self->mounted()) return;
        try {
            if (const auto session = done.result()) self->startupBootstrap(session->user.id);
        } catch (...) {
            // the failed restore is the state's error
        }
    });
    return restored;
}

// A trusted device with no data of its own starts from the workspace's latest snapshot. Only logged on failure.
void SessionController::startupBootstrap(const std::string& userId) {
    // Works in two hops: the trust question on a worker, then the snapshot service back on the
    // context's thread. Failures on the way end in `failed`, so they are logged and leave the
    // session as it is.
    const AppLogger logger = ref().read(taggedLoggerProvider("同步"));
    auto failed = [logger](std::exception_ptr error) {
        logger.warning("启动时快照引导失败 | " + describeException(unwrapFutureException(error)));
    };
    std::shared_ptr<SyncKeyStore> keys;
    // Caught here so that the failure is logged; the caller's own catch would swallow it without a
    // trace.
    try {
        keys = ref().read(syncKeyStoreProvider);
    } catch (...) {
        return failed(std::current_exception());
    }
    // The keychain answers through blocking calls: ask it on a worker.
    auto trusted = QtConcurrent::run([keys, userId] {
        // The user has to be made active first, so that the trust question is asked about this
        // user.
        keys->setActiveUser(userId);
        return keys->isTrusted();
    });
    std::weak_ptr<NotifierBase> weak = weak_from_this();
    whenFinished(trusted, ref().context(), [weak, failed](QFuture<bool> done) {
        try {
            // An untrusted device is an ordinary outcome and ends here without a log line.
            // result() also rethrows a keychain failure, which the outer catch logs.
            if (!done.result()) return;
            auto self = std::static_pointer_cast<SessionController>(weak.lock());
            // The controller may have been disposed while the worker ran, and its ref must not be
            // used after that.
            if (!self || !self->mounted()) return;
            auto bootstrap = self->ref().read(syncSnapshotServiceProvider)->bootstrapIfNeeded();
            whenFinished(bootstrap, self->ref().context(), [failed](QFuture<std::optional<SyncSnapshotResult>> end) {
                try {
                    // The future has already finished; the call is there to rethrow its error.
                    end.waitForFinished();
                } catch (...) {
                    failed(std::current_exception());
                }
            });
        } catch (...) {
            failed(std::current_exception());
        }
    });
}

// Common path of the three sign-ins: `how` runs on a worker, and the result comes back on the
// context's thread. A failure goes to the caller only, so the session there was stays in the
// state. If the controller is gone by then, the caller still receives the session.
QFuture<AuthSession> SessionController::signIn(std::function<AuthSession(AuthRepository&)> how) {
    requireMounted("SessionController::signIn");
    auto repo = repo_;
    auto work = QtConcurrent::run([repo, how = std::move(how)] { return how(*repo); });
    std::weak_ptr<NotifierBase> weak = weak_from_this();
    auto promise = std::make_shared<QPromise<AuthSession>>();
    promise->start();
    QFuture<AuthSession> result = promise->future();
    whenFinished(
        work, ref().context(),
        [weak, promise](QFuture<AuthSession> done) {
            try {
                AuthSession session = done.result();
                auto self = std::static_pointer_cast<SessionController>(weak.lock());
                // State is set before the promise finishes, so code waiting on the future already
                // finds the new session in it.
                if (self && self->mounted()) self->setState(AsyncValue<std::optional<AuthSession>>::data(session));
                promise->addResult(std::move(session));
            } catch (...) {
                // Qt wraps exceptions that leave a worker; unwrapping lets callers catch
                // AuthException itself.
                promise->setException(unwrapFutureException(std::current_exception()));
            }
            promise->finish();
        },
        [promise] {
            // If the continuation is dropped, the future still ends, with an error, and does not
            // leave its caller waiting forever.
            promise->setException(std::make_exception_ptr(std::runtime_error("sign-in dropped")));
            promise->finish();
        });
    return result;
}

QFuture<AuthSession> SessionController::signInWithAccount(const std::string& account, const std::string& password) {
    // Both strings are captured by copy because the worker may run after the caller's arguments
    // are gone.
    return signIn([account, password](AuthRepository& r) { return r.signInWithAccount(account, password); });
}

QFuture<AuthSession> SessionController::signInWithGoogle() {
    return signIn([](AuthRepository& r) { return r.signInWithGoogle(); });
}

QFuture<AuthSession> SessionController::signInWithApple() {
    return signIn([](AuthRepository& r) { return r.signInWithApple(); });
}

QFuture<void> SessionController::logout() {
    requireMounted("SessionController::logout");
    // Signs the shell out at once, before the repository has done its part. The returned future
    // therefore reports only the repository's work, and a failure there does not bring the session
    // back.
    setState(AsyncValue<std::optional<AuthSession>>::data(std::nullopt));
    auto repo = repo_;
    return QtConcurrent::run([repo] { repo->logout(); });
}

// Unlike logout, the state keeps the session until the repository reports success, because a
// refused deletion must leave the user signed in.
QFuture<void> SessionController::deleteAccount(bool clearLocalData) {
    requireMounted("SessionController::deleteAccount");
    auto repo = repo_;
    auto work = QtConcurrent::run([repo, clearLocalData] { repo->deleteAccount(clearLocalData); });
    std::weak_ptr<NotifierBase> weak = weak_from_this();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> result = promise->future();
    whenFinished(
        work, ref().context(),
        [weak, promise, repo, clearLocalData](QFuture<void> done) {
            auto self = std::static_pointer_cast<SessionController>(weak.lock());
            const bool alive = self && self->mounted();
            try {
                done.waitForFinished();
                // The hooks run only after the repository has succeeded, and before the state
                // turns signed out. They need the container, hence the check for a live
                // controller. A hook that throws lands in the catch below and fails the future as
                // well.
                if (clearLocalData && alive) localDataClearedHooks().run(self->ref().container());
                if (alive) self->setState(AsyncValue<std::optional<AuthSession>>::data(std::nullopt));
            } catch (...) {
                // Asks the repository again and does not assume the old session, since the session
                // may have changed or ended during the attempt.
                if (alive) self->setState(AsyncValue<std::optional<AuthSession>>::data(repo->currentSession()));
                promise->setException(unwrapFutureException(std::current_exception()));
            }
            promise->finish();
        },
        [promise] {
            promise->setException(std::make_exception_ptr(std::runtime_error("account deletion dropped")));
            promise->finish();
        });
    return result;
}

// Keeps the session alive without bothering the caller: refresh errors are caught on the worker,
// so its future ends normally. The refresh result is not used here; a new session reaches the
// state through the repository's listener.
QFuture<void> SessionController::ensureFresh() {
    if (!mounted()) return QtFuture::makeReadyFuture();
    const auto current = repo_->currentSession();
    // With an expiry of 12:10:00, a call at 12:07:59 does nothing and one at 12:08:00 refreshes.
    // An expired session gives a negative difference and is refreshed too.
    if (!current || current->expiresAt - now_() > kEnsureFreshWindow) return QtFuture::makeReadyFuture();
    // Lets one refresh run at a time. A second caller gets a finished future at once, which does
    // not mean that the first refresh is done.
    if (refreshing_->exchange(true)) return QtFuture::makeReadyFuture();
    auto repo = repo_;
    const AppLogger logger = ref().read(taggedLoggerProvider("认证"));
    // The worker shares ownership of the flag and the repository, so it can finish after the
    // controller is gone.
    return QtConcurrent::run([repo, logger, flag = refreshing_] {
        try {
            repo->refresh();
        } catch (const AuthException& e) {
            // Only failures that leave the session valid are logged as passing; an invalidation is
            // left out of this warning.
            if (!e.isSessionInvalidation()) logger.warning("会话续期暂时失败，稍后重试 | code=" + e.code());
        } catch (...) {
            logger.warning("会话续期异常 | " + describeException(std::current_exception()));
        }
        // Reached after success and after either catch, so a failed refresh does not block later
        // ones.
        flag->store(false);
    });
}

const AsyncNotifierProvider<SessionController> sessionControllerProvider{"sessionControllerProvider"};

const Provider<std::optional<std::string>> sessionUserIdProvider{
    "sessionUserIdProvider", [](Ref& ref) -> std::optional<std::string> {
        const auto& state = ref.watch(sessionControllerProvider);
        const auto* session = state.valueOrNull();
        // The pointer is null while there is no value, and the optional behind it is empty when
        // signed out; both mean no user.
        if (!session || !*session) return std::nullopt;
        return (*session)->user.id;
    }};

const FutureProvider<SyncKeyGateState> syncKeyGateProvider{
    "syncKeyGateProvider",
    [](Ref& ref) -> QFuture<SyncKeyGateState> {
        const auto userId = ref.watch(sessionUserIdProvider);
        // Signed out there is no user whose key could be checked, so the gate is open and neither
        // the key store nor the gateway is asked.
        if (!userId) return QtFuture::makeReadyFuture(SyncKeyGateState::allowed());
        auto keys = ref.watch(syncKeyStoreProvider);
        auto gateway = ref.watch(syncGatewayProvider);
        // The check may block on the keychain, so it runs on a worker, which gets copies of what
        // was watched above and never touches the ref.
        return QtConcurrent::run([userId, keys, gateway] { return evaluateSyncKeyGate(userId, *keys, *gateway); });
    },
    Disposal::autoDispose};

const Provider<std::shared_ptr<SyncController>> syncControllerProvider{
    "syncControllerProvider", [](Ref& ref) {
        // A "snapshot_required" stop restores the latest snapshot (keeping a safety image) and runs again.
        auto snapshots = ref.watch(syncSnapshotServiceProvider);
        // Success is reported as true; a failed restore does not become false but stays an
        // exception in the returned future.
        SyncSnapshotBootstrap restore = [snapshots]() -> QFuture<bool> {
            return snapshots->restoreLatest().then(QtFuture::Launch::Sync,
                                                   [](const SyncSnapshotResult&) { return true; });
        };
        return std::make_shared<SyncController>(ref.watch(authRepositoryProvider),
                                                syncRunnerOf(ref.watch(syncEngineProvider)), std::move(restore));
    }};

const Provider<CloudSyncRun> cloudSyncRunProvider{"cloudSyncRunProvider", [](Ref& ref) -> CloudSyncRun {
                                                      // The controller is looked up on each run, so a
                                                      // rebuilt one is picked up without this function
                                                      // changing.
                                                      return [ref] { return ref.read(syncControllerProvider)->run(); };
                                                  }};

const NotifierProvider<CloudSyncActivityController> cloudSyncActivityProvider{"cloudSyncActivityProvider"};

// Gives the scheduler its view of the app as callbacks. Database questions run as queued work over
// copied shared pointers, while the sync run and the mail update look up their notifiers at call
// time, so changes in those do not rebuild the scheduler.
const Provider<std::shared_ptr<SyncScheduler>> syncSchedulerProvider{
    "syncSchedulerProvider", [](Ref& ref) {
        auto db = ref.watch(appDatabaseProvider);
        auto state = ref.watch(syncStateRepositoryProvider);
        SyncSchedulerDeps deps;
        deps.readState = [db, state] {
            return db->run([state](db::Executor& ex) {
                const SyncStateRecord row = state->ensure(ex);
                return SyncSchedulerState{row.enabled, row.workspaceId, row.deviceId, row.nextRetryAt};
            });
        };
        deps.network = ref.watch(networkInfoProvider);
        deps.logger = ref.watch(taggedLoggerProvider("同步"));
        deps.runSync = [ref] { return ref.read(cloudSyncActivityProvider.notifier())->run(); };
        deps.onMailPoll = [ref](const MailPoll& poll) { ref.read(mailUnreadProvider.notifier())->updateFromSync(poll); };
        auto snapshotRecords = ref.watch(syncSnapshotRepositoryProvider);
        deps.latestSnapshot = [db, snapshotRecords] {
            return db->run([snapshotRecords](db::Executor& ex) -> std::optional<SyncSnapshotMark> {
                const auto row = snapshotRecords->latest(ex);
                // No snapshot record yields an empty mark, which keeps "none yet" apart from a
                // snapshot with a low sequence number.
                if (!row) return std::nullopt;
                return SyncSnapshotMark{row->seq, row->createdAt};
            });
        };
        deps.firstSyncAt = [db, state] {
            return db->run([state](db::Executor& ex) { return state->firstSyncAt(ex); });
        };
        // The service may be rebuilt before the scheduler's last attempt ends; a gone one uploads nothing.
        std::weak_ptr<SyncSnapshotService> snapshots = ref.watch(syncSnapshotServiceProvider);
        deps.createSnapshot = [snapshots]() -> QFuture<void> {
            auto live = snapshots.lock();
            if (!live) throw std::runtime_error("The snapshot service is gone.");
            return live->createSnapshot().then([](const SyncSnapshotResult&) {});
        };
        auto clock = ref.watch(clockProvider);
        // The scheduler gets a bare pointer and does not own the clock; the dispose callback below
        // holds the owning one.
        deps.clock = clock.get();
        auto scheduler = std::make_shared<SyncScheduler>(std::move(deps));
        ref.onDispose([scheduler, clock] { scheduler->stop(); });  // the clock outlives the scheduler's use
        return scheduler;
    }};

}  // namespace qv
