/*
 * Owns the cloud session on this machine: it signs in, restores, refreshes and ends it, and tells
 * listeners about each change. A new session passes through persist, which stores it, sets the
 * sync identity and publishes it; invalidateSession undoes those steps. mutex_ guards the
 * in-memory session, the listeners, the shared refresh and generation_, and is released before
 * storage, network or listener calls. generation_ grows whenever a session is stored or ended,
 * which lets a slow refresh notice that its result is out of date.
 */
#include "features/sync/session/auth_repository.h"

#include "core/error/exception_text.h"
#include "core/logging/app_logger.h"
#include "features/sync/domain/sync_key_store.h"
#include "features/sync/session/auth_storage.h"

#include <thread>

namespace qv {
namespace {
// Runs one clean-up step and turns whatever it throws into text for onError, so the steps after it
// still run.
template <typename F>
void guarded(F&& step, const std::function<void(const std::string&)>& onError) {
    try {
        step();
    } catch (...) {
        onError(describeException(std::current_exception()));
    }
}
}  // namespace

AuthRepository::AuthRepository(AuthRepositoryDeps deps) : deps_(std::move(deps)) {
    if (!deps_.now) deps_.now = authNow;
}

void AuthRepository::warn(const std::string& text) const {
    if (deps_.logger) deps_.logger->warning(text);
}
void AuthRepository::info(const std::string& text) const {
    if (deps_.logger) deps_.logger->info(text);
}

std::optional<AuthSession> AuthRepository::currentSession() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::uint64_t AuthRepository::addSessionListener(AuthSessionListener listener) {
    std::lock_guard lock(mutex_);
    // Handles start at 1 and are not reused, so removing a stale handle does nothing and cannot
    // hit a later listener.
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

void AuthRepository::removeSessionListener(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const auto& entry) { return entry.first == handle; });
}

// Stores the session and copies the listeners under one lock, then calls them without it, so a
// listener may call currentSession() or remove itself without a deadlock. One removed by another
// thread meanwhile can still get this one call. An exception from a listener is logged and the
// next one is still called.
void AuthRepository::publish(const std::optional<AuthSession>& session) {
    std::vector<std::pair<std::uint64_t, AuthSessionListener>> copy;
    {
        std::lock_guard lock(mutex_);
        current_ = session;
        copy = listeners_;  // listeners may add or remove listeners while called
    }
    for (const auto& [handle, listener] : copy) {
        try {
            listener(session);
        } catch (...) {
            warn("会话监听器异常，已忽略 | " + describeException(std::current_exception()));
        }
    }
}

// Enabling comes last: if the key store or the identity fails, the jump to the handler skips it,
// so this call does not switch sync on for a half-set identity. The sign-in itself goes on.
void AuthRepository::applyIdentitySafely(const AuthSession& session) {
    try {
        if (deps_.keyStore) deps_.keyStore->setActiveUser(session.user.id);
        deps_.syncState->setIdentity(session.workspace.id, session.device.id);
        deps_.syncState->setEnabled(true);
    } catch (...) {
        warn("更新同步身份失败（不影响登录） | " + describeException(std::current_exception()));
    }
}

// The validity check comes before any change, so an incomplete session leaves the old one
// untouched. The generation moves before the write, so a refresh already waiting for the server is
// refused. If saving throws, nothing is published and the caller gets the error.
void AuthRepository::persist(const AuthSession& session) {
    if (!session.isValid()) throw AuthException("invalid_response", "The server returned an incomplete session.");
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    deps_.storage->saveSession(session);
    applyIdentitySafely(session);
    publish(session);
}

// Brings back the stored session at start-up. An unreadable, incomplete or mismatched one is ended
// and none is returned; an expired one is still returned and published, and renewed in the
// background, so being offline does not sign the user out.
std::optional<AuthSession> AuthRepository::restore() {
    auto stored = deps_.storage->readSession();
    if (!stored) {
        bool damaged = false;
        try {
            // No readable session but a record present means the record is damaged and must be
            // cleared. If this check fails too, damaged stays false and the record is left for a
            // later start.
            damaged = deps_.storage->hasSession();
        } catch (...) {
            warn("读取本地会话状态失败 | " + describeException(std::current_exception()));
        }
        if (damaged) {
            invalidateSession("restore_unreadable_session");
        } else {
            publish(std::nullopt);
        }
        return std::nullopt;
    }
    if (!stored->isValid()) {
        invalidateSession("restore_invalid_session");
        return std::nullopt;
    }
    // A session kept from another run may belong to another account than the data (another profile's
    // database, or data restored since): syncing under it would mix the two, so it ends here and the next
    // sign-in meets the account switch.
    bool mismatched = false;
    // A failed check counts as a match: a passing storage error should not cost the user the
    // session.
    try {
        mismatched = holdsAnotherAccountsData(*stored);
    } catch (...) {
        warn("核对本地数据所属账号失败 | " + describeException(std::current_exception()));
    }
    if (mismatched) {
        invalidateSession("restore_account_mismatch");
        return std::nullopt;
    }
    // From here on a failure is only logged. Storing the user id again fills it in where it was
    // missing, so that later account checks have something to compare with.
    applyIdentitySafely(*stored);
    try {
        deps_.storage->saveLastUserId(stored->user.id);
    } catch (...) {
        warn("记录上次登录账号失败 | " + describeException(std::current_exception()));
    }
    publish(*stored);
    // Must follow publish: a refresh that finished earlier would have its new session overwritten
    // in memory by this old one.
    if (stored->isExpired(deps_.now())) refreshInBackground();
    return stored;
}

void AuthRepository::refreshInBackground() {
    // The thread is detached, so it holds a shared_ptr to keep the repository alive until the
    // refresh ends. shared_from_this() throws unless the repository is itself owned by a
    // shared_ptr.
    std::thread([self = shared_from_this()] {
        try {
            self->refresh();
            self->info("后台刷新令牌成功");
        } catch (const AuthException& e) {
            // An invalidating failure is not logged here, since refreshInternal has already ended
            // the session and logged the reason.
            if (!e.isSessionInvalidation()) self->warn("后台刷新令牌暂时失败，保留本地会话 | code=" + e.code());
        } catch (...) {
            self->warn("后台刷新令牌异常，保留本地会话 | " + describeException(std::current_exception()));
        }
    }).detach();
}

// The first caller becomes the owner and does the work; others arriving meanwhile take the same
// future. Two separate requests would send the same refresh token twice, and the server has a
// code, "refresh_reused", that ends the session.
AuthSession AuthRepository::refresh() {
    std::shared_future<AuthSession> shared;
    std::promise<AuthSession> promise;
    bool owner = false;
    {
        std::lock_guard lock(mutex_);
        if (inFlight_) {
            shared = *inFlight_;
        } else {
            // The future is registered under the same lock as the check, so two callers cannot
            // both become owner.
            shared = promise.get_future().share();
            inFlight_ = shared;
            owner = true;
        }
    }
    // Runs without the lock, because refreshInternal takes the non-recursive mutex_ itself and
    // waits for the network. The promise has to be fulfilled on failure as well, or the waiting
    // callers would get a broken_promise error in place of the real one.
    if (owner) {
        try {
            promise.set_value(refreshInternal());
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
        std::lock_guard lock(mutex_);
        // Cleared after success and failure alike, so the next call starts a new request and does
        // not repeat an old outcome.
        inFlight_.reset();
    }
    // Returns the session or rethrows the stored exception, for the owner and the waiting callers
    // alike.
    return shared.get();
}

AuthSession AuthRepository::refreshInternal() {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        // Noted before the token is read, so that a sign-in or logout from this point on shows up
        // as a changed number.
        generation = generation_;
    }
    auto stored = deps_.storage->readSession();  // the refresh token always comes from the keychain
    if (!stored) {
        invalidateSession("refresh_without_session");
        throw AuthException("unauthorized", "No cloud session is available.");
    }
    try {
        AuthSession next = deps_.api->refresh(stored->refreshToken);
        if (!next.isValid()) throw AuthException("invalid_response", "The server returned an incomplete session.");
        {
            std::lock_guard lock(mutex_);
            // If the number was 4 at the start and a logout made it 5, the new session is dropped;
            // storing it would sign the user back in. "cancelled" carries no status, so the
            // handler below does not end whatever session is current now.
            if (generation_ != generation)
                throw AuthException("cancelled", "The session changed while refreshing.");
        }
        persist(next);
        return next;
    } catch (const AuthException& e) {
        // Only a refusal that proves the session dead clears it; time-outs and server errors leave
        // it stored for another try. The exception is passed on in both cases.
        if (e.isSessionInvalidation()) invalidateSession("refresh_" + e.code());
        throw;
    }
}

// Ends the session locally without contacting the server. Safe storage, the key store's active
// user and the sync switch are handled in separate guarded steps, so a failure in one does not
// keep the others from running.
void AuthRepository::invalidateSession(const std::string& reason) noexcept {
    try {
        bool stored = false;
        try {
            // If storage cannot answer, stored stays false, and the clean-up then depends on
            // whether a session is held in memory.
            stored = deps_.storage->hasSession();
        } catch (...) {
            warn("读取本地会话状态失败 | " + describeException(std::current_exception()));
        }
        bool inMemory;
        {
            std::lock_guard lock(mutex_);
            inMemory = current_.has_value();
            ++generation_;  // a refresh in flight can no longer store its result
        }
        // With neither a record nor a session in memory there is nothing to clear, and sync
        // settings are left alone. The generation has still moved and listeners are still told
        // below.
        if (stored || inMemory) {
            warn("清除云端会话 | 原因=" + reason + " | 本地记录=" + (stored ? "true" : "false") +
                 " | 内存会话=" + (inMemory ? "true" : "false"));
            guarded([&] { deps_.storage->clearSession(); },
                    [&](const std::string& e) { warn("清除安全存储会话失败 | " + e); });
            if (deps_.keyStore)
                guarded([&] { deps_.keyStore->setActiveUser(std::nullopt); },
                        [&](const std::string& e) { warn("清除当前同步账号失败 | " + e); });
            guarded([&] { deps_.syncState->setEnabled(false); },
                    [&](const std::string& e) { warn("停用同步失败 | " + e); });
        }
        publish(std::nullopt);
    } catch (...) {
        // Ending a session never fails its caller.
    }
}

// Asks the server to drop the session and waits at most logoutTimeout, 5000 ms by default. Failure
// and time-out are only logged, because the caller's work does not depend on the answer.
void AuthRepository::remoteLogoutBestEffort(const std::string& accessToken) {
    if (accessToken.empty()) return;
    // The request runs on its own thread so a slow server costs at most the time-out.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // Captures copies and not this, since the thread may outlive both the wait and the repository.
    // The promise is shared for the same reason: it is fulfilled even when nobody is waiting any
    // more.
    std::thread([api = deps_.api, accessToken, done, logger = deps_.logger] {
        try {
            api->logout(accessToken);
        } catch (...) {
            if (logger) logger->debug("远程登出失败，已忽略 | " + describeException(std::current_exception()));
        }
        // Outside the try block, so a failed logout also ends the wait at once and does not use up
        // the whole time-out.
        done->set_value();
    }).detach();
    if (finished.wait_for(deps_.logoutTimeout) != std::future_status::ready && deps_.logger)
        deps_.logger->debug("远程登出失败，已忽略 | timeout");
}

// A difference alone is not enough: there must also be business data. With last user A and session
// user B this is true if rows exist and false on an empty database, where B may simply sign in.
bool AuthRepository::holdsAnotherAccountsData(const AuthSession& session) {
    const auto last = deps_.storage->lastUserId();
    const bool otherUser = last && *last != session.user.id;
    // The synced workspace is checked too: the last user id may be missing (an older database, a keychain
    // that did not last), while the sync state still names the workspace the rows came from.
    const auto workspace = deps_.syncState->workspaceId();
    // A missing or empty workspace id means nothing was synced yet and does not count as a
    // difference.
    const bool otherWorkspace = workspace && !workspace->empty() && *workspace != session.workspace.id;
    return (otherUser || otherWorkspace) && deps_.localData && deps_.localData->hasBusinessData();
}

// Has to run before persist, which overwrites the workspace id that the check compares with.
void AuthRepository::guardAccountSwitch(const AuthSession& session) {
    if (holdsAnotherAccountsData(session)) {
        // The server session just made would otherwise stay live with its refresh token.
        remoteLogoutBestEffort(session.accessToken);
        throw AuthException("account_switch_required",
                            "This device has data for another account. Use Switch account to clear it first.");
    }
    // Saved only after the check; the other way round the check would compare the new user with
    // itself.
    deps_.storage->saveLastUserId(session.user.id);
}

// Shared path of the sign-ins; only the login call differs. The steps run in a fixed order:
// describe the device, log in, validate, check the account, then persist. A throw at any step
// before persist leaves the current session in place.
AuthSession AuthRepository::finishSignIn(const std::function<AuthSession(const AuthDeviceInput&)>& login,
                                         const char* successLine) {
    AuthDeviceInput device = deps_.deviceInfo->describe(deps_.storage->deviceNonce());
    AuthSession session = login(device);
    if (!session.isValid()) throw AuthException("invalid_response", "The server returned an incomplete session.");
    guardAccountSwitch(session);
    persist(session);
    info(std::string(successLine) + session.user.id);
    return session;
}

AuthSession AuthRepository::signInWithAccount(const std::string& account, const std::string& password) {
    return finishSignIn([&](const AuthDeviceInput& d) { return deps_.api->loginWithAccount(account, d, password); },
                        "账号登录成功 | userId=");
}

// The token is fetched before finishSignIn, so a cancelled or failed browser sign-in ends here
// without a server request.
AuthSession AuthRepository::signInWithGoogle() { return signInWithGoogleIdentityToken(deps_.google->idToken()); }

AuthSession AuthRepository::signInWithGoogleIdentityToken(const std::string& token) {
    return finishSignIn([&](const AuthDeviceInput& d) { return deps_.api->loginWithGoogle(d, token); },
                        "云端登录成功 | userId=");
}

AuthSession AuthRepository::signInWithApple() {
    return finishSignIn(
        [&](const AuthDeviceInput& d) {
            AppleLoginInput apple;
            // The desktop flow wins when both providers are set. The nonce sent is the one
            // returned with the credential; the device's own travels separately in d.
            if (deps_.appleDesktop) {
                AppleDesktopAuthorization auth = deps_.appleDesktop->authorize();
                apple.nonce = auth.nonce;
                apple.authorizationCode = auth.authorizationCode;
                apple.redirectUri = auth.redirectUri;
            } else if (deps_.appleNative) {
                AppleCredential credential = deps_.appleNative->credential();
                apple.nonce = credential.nonce;
                apple.identityToken = credential.identityToken;
            } else {
                throw AuthException("unsupported_platform", "Apple sign-in is not available on this platform.");
            }
            return deps_.api->loginWithApple(d, apple);
        },
        "Apple 登录成功 | userId=");
}

// Signs out of whichever providers are configured. A failure is only a debug line, as the cloud
// session does not depend on it.
void AuthRepository::signOutProviders() {
    auto debug = [this](const std::string& text) {
        if (deps_.logger) deps_.logger->debug(text);
    };
    if (deps_.google) guarded([&] { deps_.google->signOut(); }, [&](const std::string& e) { debug("Google 登出失败 | " + e); });
    if (deps_.appleNative)
        guarded([&] { deps_.appleNative->signOut(); }, [&](const std::string& e) { debug("Apple 登出失败 | " + e); });
    if (deps_.appleDesktop)
        guarded([&] { deps_.appleDesktop->signOut(); },
                [&](const std::string& e) { debug("桌面 Apple 登出失败 | " + e); });
}

// Reads the access token first, because invalidateSession wipes the record it comes from. If it
// cannot be read, token stays empty: the server call is skipped, but the local logout still
// happens.
void AuthRepository::logout() {
    std::string token;
    try {
        if (auto stored = deps_.storage->readSession()) token = stored->accessToken;
    } catch (...) {
        if (deps_.logger) deps_.logger->debug("读取待登出的会话失败 | " + describeException(std::current_exception()));
    }
    invalidateSession("user_logout");  // local session gone before any network traffic
    signOutProviders();
    remoteLogoutBestEffort(token);
    info("云端已退出");
}

void AuthRepository::deleteAccount(bool clearLocalData) {
    // Comes first and is not guarded: if the server refuses or is unreachable, the exception
    // leaves here and session, keys and data stay as they were.
    deps_.api->deleteAccount("DELETE");
    signOutProviders();
    std::optional<std::string> userId;
    // Must be read before invalidateSession, which empties the current session; the id is needed
    // below to find the key.
    if (auto s = currentSession()) userId = s->user.id;
    invalidateSession("delete_account");
    // Forgetting the last user keeps data that stays on the machine from being counted, by user
    // id, as another account's at the next sign-in.
    deps_.storage->saveLastUserId(std::nullopt);
    deps_.syncState->clear();
    if (deps_.keyStore && userId) {
        // invalidateSession has already unset the active user, so it is selected again just for
        // clearRootKey and then unset. Without a user id the key step is skipped.
        deps_.keyStore->setActiveUser(userId);
        deps_.keyStore->clearRootKey();
        deps_.keyStore->setActiveUser(std::nullopt);
    }
    // Last, so that the session has ended and sync was told to stop before the rows go.
    if (clearLocalData && deps_.localData) deps_.localData->clearLocalData();
    warn(std::string("云端账号已删除 | 本地数据=") + (clearLocalData ? "已清除" : "保留"));
}

}  // namespace qv
