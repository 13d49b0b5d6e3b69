/*
 * Drives the session controller through a real provider container, repository and session storage,
 * with the keychain held in memory and the auth gateway scripted. The controller does its work on
 * worker threads and publishes state through the Qt event loop, so the tests pump events until a
 * condition holds instead of blocking. Each test builds its own rig, which puts the stored session
 * and the key trust in place before the container exists. Time is steered by replacing the
 * controller's clock.
 */
#include "features/sync/session/session_providers.h"

#include "core/security/secure_storage_service.h"
#include "features/sync/session/auth_api.h"
#include "features/sync/session/auth_repository.h"
#include "features/sync/session/auth_storage.h"
#include "platform/state/provider_container.h"
#include "support/in_memory_secure_store.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/sync_providers.h"
#include "features/sync/domain/sync_key_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

// The ids are the same in every sample, so the tests tell sessions apart by access token alone.
// The user id must match the one the rig marks as trusted.
AuthSession sessionControllerSample(const std::string& access, AuthTime expiresAt) {
    AuthSession s;
    s.accessToken = access;
    s.refreshToken = "rt-" + access;
    s.expiresAt = expiresAt;
    s.user.id = "usr_1";
    s.workspace.id = "ws_1";
    s.device.id = "dev_1";
    return s;
}

// Refresh is scripted; nothing else is asked.
struct SessionControllerApi final : AuthGateway {
    // Atomic because refresh() runs on a worker while the test thread reads the count.
    std::atomic<int> refreshes{0};
    std::function<AuthSession()> onRefresh;
    AuthSession loginWithGoogle(const AuthDeviceInput&, const std::string&) override { throw std::logic_error("x"); }
    AuthSession loginWithApple(const AuthDeviceInput&, const AppleLoginInput&) override { throw std::logic_error("x"); }
    AuthSession loginWithAccount(const std::string&, const AuthDeviceInput&, const std::string&) override {
        // Every account sign-in is refused, which gives the tests a failure that must leave the
        // existing session alone.
        throw AuthException("invalid_credentials", "Wrong account or password.", 401);
    }
    AuthSession refresh(const std::string&) override {
        ++refreshes;
        return onRefresh();
    }
    void logout(const std::string&) override {}
    std::vector<AuthDevice> listDevices() override { return {}; }
    void revokeDevice(const std::string&) override {}
    std::atomic<bool> deleteFails{false};
    void deleteAccount(const std::string&) override {
        if (deleteFails) throw AuthException("network_error", "Network connection failed.");
    }
};

struct SessionControllerSyncState final : AuthSyncIdentity {
    void setIdentity(const std::string&, const std::string&) override {}
    void setEnabled(bool) override {}
    void clear() override {}
};

struct SessionControllerDevice final : DeviceInfoProvider {
    AuthDeviceInput describe(const std::string& nonce) override {
        AuthDeviceInput d;
        d.nonce = nonce;
        return d;
    }
};

struct SessionControllerGoogle final : GoogleIdentityProvider {
    std::string idToken() override { return {}; }
};

// Runs the event loop for up to ten seconds. Continuations and queued state changes are delivered
// on this thread, so a plain blocking wait would hold back the very change it waits for. The
// condition is evaluated once more at the end and decides the result, even after a timeout.
bool sessionControllerWait(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

struct SessionControllerRig {
    std::shared_ptr<SessionControllerApi> api = std::make_shared<SessionControllerApi>();
    std::shared_ptr<SecureAuthStorage> storage = std::make_shared<SecureAuthStorage>(
        std::make_shared<SecureStorageService>(std::make_shared<testing::InMemorySecureStore>()));
    AuthTime expiresAt = authNow() + std::chrono::minutes(10);
    std::unique_ptr<ProviderContainer> container;

    std::shared_ptr<SecureSyncKeyStore> keys = std::make_shared<SecureSyncKeyStore>(
        std::make_shared<SecureStorageService>(std::make_shared<testing::InMemorySecureStore>()));

    // The session is saved before the container is made, so the controller's first build already
    // finds it to restore.
    explicit SessionControllerRig(bool trustedKey = false, bool stored = true) {
        if (stored) storage->saveSession(sessionControllerSample("at-1", expiresAt));
        if (trustedKey) {
            // The active user is set back to none at the end. The repository below gets no key
            // store, so the start-up check finds this trust only if the controller makes the user
            // active itself.
            keys->setActiveUser(std::string("usr_1"));
            keys->rootKey();
            keys->markTrusted();
            keys->setActiveUser(std::nullopt);
        }
        AuthRepositoryDeps deps;
        deps.api = api;
        deps.storage = storage;
        deps.google = std::make_shared<SessionControllerGoogle>();
        deps.deviceInfo = std::make_shared<SessionControllerDevice>();
        deps.syncState = std::make_shared<SessionControllerSyncState>();
        auto repo = std::make_shared<AuthRepository>(deps);
        container = std::make_unique<ProviderContainer>(
            std::vector<ProviderOverride>{authRepositoryProvider.overrideWithValue(repo),
                                          syncKeyStoreProvider.overrideWithValue(std::static_pointer_cast<SyncKeyStore>(keys))});
    }
    std::shared_ptr<SessionController> controller() { return container->read(sessionControllerProvider.notifier()); }
    // Loading, a failed restore and signed out can all come back as an empty optional, so a test
    // that expects no session has to wait for loading to end first.
    std::optional<AuthSession> state() {
        const auto* v = container->read(sessionControllerProvider).valueOrNull();
        return v ? *v : std::nullopt;
    }
};

TEST(SessionController, RestoresThenFollowsTheRepository) {
    SessionControllerRig rig;
    ASSERT_TRUE(sessionControllerWait([&] { return !rig.container->read(sessionControllerProvider).isLoading(); }));
    ASSERT_TRUE(rig.state());
    EXPECT_EQ(rig.state()->accessToken, "at-1");
    EXPECT_EQ(rig.container->read(sessionUserIdProvider), "usr_1");

    auto refused = rig.controller()->signInWithAccount("ada", "wrong");
    ASSERT_TRUE(sessionControllerWait([&] { return refused.isFinished(); }));
    EXPECT_THROW(refused.result(), AuthException);
    EXPECT_EQ(rig.state()->accessToken, "at-1") << "a failed sign-in keeps the session there was";

    // The listener posts the change to the event loop, so the state turns empty only after events
    // have been processed.
    rig.container->read(authRepositoryProvider)->invalidateSession("test");
    ASSERT_TRUE(sessionControllerWait([&] { return !rig.state(); })) << "an invalidation anywhere signs the shell out";
    EXPECT_FALSE(rig.container->read(sessionUserIdProvider));
}

TEST(SessionController, EnsureFreshRefreshesOnlyNearTheEndAndLogsPassingFailures) {
    testing::LogCapture logs;
    SessionControllerRig rig;
    ASSERT_TRUE(sessionControllerWait([&] { return rig.state().has_value(); }));
    auto controller = rig.controller();
    rig.api->onRefresh = [&] { return sessionControllerSample("at-2", rig.expiresAt + std::chrono::hours(1)); };

    // With 121 seconds left the session is still outside the 120-second window, so no refresh
    // starts.
    controller->setNow([&] { return rig.expiresAt - std::chrono::seconds(121); });
    controller->ensureFresh().waitForFinished();
    EXPECT_EQ(rig.api->refreshes, 0);

    // Exactly 120 seconds left is inside the window, so this call refreshes. Blocking on the
    // future is fine because the refresh runs wholly on its worker; only the new state needs the
    // event loop.
    controller->setNow([&] { return rig.expiresAt - std::chrono::seconds(120); });
    controller->ensureFresh().waitForFinished();
    EXPECT_EQ(rig.api->refreshes, 1);
    ASSERT_TRUE(sessionControllerWait([&] { return rig.state() && rig.state()->accessToken == "at-2"; }));

    // The clock reads `rig.expiresAt` by reference, so moving it to the expiry of "at-2" puts the
    // time 120 seconds before the end again, and the next call is due for a refresh.
    rig.expiresAt += std::chrono::hours(1);
    rig.api->onRefresh = []() -> AuthSession { throw AuthException("network_error", "Network connection failed."); };
    QFuture<void> failing = controller->ensureFresh();
    // The worker catches the refresh error and logs it, so the future ends normally.
    EXPECT_NO_THROW(failing.waitForFinished());
    EXPECT_EQ(rig.api->refreshes, 2);
    EXPECT_EQ(logs.startingWith("会话续期暂时失败，稍后重试 | code=network_error").size(), 1u) << logs.all();
    EXPECT_EQ(rig.state()->accessToken, "at-2") << "a passing failure keeps the session";
}

// The start-up bootstrap runs only for a restored session on a trusted device; here the snapshot service has no
// database to work on, so an attempt shows as its logged failure and nothing else.
TEST(SessionController, StartUpBootstrapIsTriedOnlyForARestoredSessionOnATrustedDevice) {
    // One row has both conditions and expects one attempt; each other row lacks one condition and
    // expects none.
    const struct {
        bool trusted, stored;
        std::size_t attempts;
    } cases[] = {{true, true, 1}, {false, true, 0}, {true, false, 0}};
    for (const auto& c : cases) {
        testing::LogCapture logs;
        SessionControllerRig rig(c.trusted, c.stored);
        ASSERT_TRUE(sessionControllerWait([&] { return !rig.container->read(sessionControllerProvider).isLoading(); }));
        // Loading ends before the trust check and the bootstrap have made their way through a
        // worker and back. Checked at once, the rows that expect no attempt would pass even if one
        // followed.
        db::testing::settle(300);
        EXPECT_EQ(logs.startingWith("启动时快照引导失败 | ").size(), c.attempts)
            << "trusted=" << c.trusted << " stored=" << c.stored << "\n" << logs.all();
        EXPECT_EQ(rig.state().has_value(), c.stored);
    }
}

TEST(SessionController, AFailedDeletionKeepsTheSessionAndASuccessfulOneSignsOut) {
    SessionControllerRig rig;
    ASSERT_TRUE(sessionControllerWait([&] { return rig.state().has_value(); }));
    rig.api->deleteFails = true;
    // The repository's error has to reach the caller through the future, while state keeps the
    // session that was there.
    auto failing = rig.controller()->deleteAccount(false);
    ASSERT_TRUE(sessionControllerWait([&] { return failing.isFinished(); }));
    EXPECT_THROW(failing.waitForFinished(), AuthException);
    ASSERT_TRUE(rig.state());
    EXPECT_EQ(rig.state()->accessToken, "at-1");

    rig.api->deleteFails = false;
    auto deleted = rig.controller()->deleteAccount(false);
    ASSERT_TRUE(sessionControllerWait([&] { return deleted.isFinished(); }));
    EXPECT_NO_THROW(deleted.waitForFinished());
    // No further wait is needed: the controller sets the signed-out state before it finishes the
    // future.
    EXPECT_FALSE(rig.state());
    EXPECT_FALSE(rig.storage->readSession());
}

}  // namespace
}  // namespace qv
