/*
 * Checks how sync recovers from stops and how concurrent callers share a run, without a server or
 * a real engine. A scripted runner supplies the outcome of each engine call, and a rig joins it to
 * a real AuthRepository over in-memory storage, so the end of a session shows in storage, sync
 * state and published sessions. The activity test instead replaces the run provider with a promise
 * it completes by hand, then drains the event loop before looking at state and futures.
 */
#include "features/sync/session/sync_controller.h"

#include "core/security/secure_storage_service.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/session/auth_repository.h"
#include "features/sync/session/auth_storage.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock.h"
#include "support/in_memory_secure_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

// Several passes, because handling one event may post another that a single pass could leave
// waiting.
void drainControllerEvents() {
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
}

// Each call takes the next scripted outcome: a summary or an exception.
class ScriptedSyncRunner final : public SyncRunner {
public:
    // Must hold one outcome for each expected call, the second run after a restore included:
    // taking the front of an empty deque is undefined.
    std::deque<std::variant<SyncRunSummary, std::exception_ptr>> script;
    int runs = 0, pulls = 0;
    QFuture<SyncRunSummary> run() override {
        ++runs;
        return next();
    }
    QFuture<SyncRunSummary> pullOnly() override {
        ++pulls;
        return next();
    }

private:
    QFuture<SyncRunSummary> next() {
        auto outcome = script.front();
        script.pop_front();
        if (auto* e = std::get_if<std::exception_ptr>(&outcome)) return QtFuture::makeExceptionalFuture<SyncRunSummary>(*e);
        return QtFuture::makeReadyFuture(std::get<SyncRunSummary>(outcome));
    }
};

// Logins and refresh throw, so a test that reaches one of them by mistake does not pass as if it
// had signed in.
struct ControllerNoApi final : AuthGateway {
    int logouts = 0;
    AuthSession loginWithGoogle(const AuthDeviceInput&, const std::string&) override { throw std::logic_error("x"); }
    AuthSession loginWithApple(const AuthDeviceInput&, const AppleLoginInput&) override { throw std::logic_error("x"); }
    AuthSession loginWithAccount(const std::string&, const AuthDeviceInput&, const std::string&) override {
        throw std::logic_error("x");
    }
    AuthSession refresh(const std::string&) override { throw std::logic_error("x"); }
    void logout(const std::string&) override { ++logouts; }
    std::vector<AuthDevice> listDevices() override { return {}; }
    void revokeDevice(const std::string&) override {}
    void deleteAccount(const std::string&) override {}
};

struct ControllerSyncState final : AuthSyncIdentity {
    // Starts as true, so a test can see whether ending the session switched sync off.
    bool enabled = true;
    void setIdentity(const std::string&, const std::string&) override {}
    void setEnabled(bool e) override { enabled = e; }
    void clear() override {}
};

struct ControllerDeviceInfo final : DeviceInfoProvider {
    AuthDeviceInput describe(const std::string& nonce) override {
        AuthDeviceInput d;
        d.nonce = nonce;
        return d;
    }
};

struct ControllerGoogle final : GoogleIdentityProvider {
    std::string idToken() override { return {}; }
};

// A signed-in repository over memory, and the controller over a scripted engine.
struct ControllerRig {
    std::shared_ptr<SecureAuthStorage> storage = std::make_shared<SecureAuthStorage>(
        std::make_shared<SecureStorageService>(std::make_shared<testing::InMemorySecureStore>()));
    std::shared_ptr<ControllerSyncState> syncState = std::make_shared<ControllerSyncState>();
    std::shared_ptr<AuthRepository> auth;
    std::shared_ptr<ScriptedSyncRunner> engine = std::make_shared<ScriptedSyncRunner>();
    int bootstraps = 0;
    std::vector<std::optional<AuthSession>> published;

    ControllerRig() {
        AuthRepositoryDeps deps;
        deps.api = std::make_shared<ControllerNoApi>();
        deps.storage = storage;
        deps.google = std::make_shared<ControllerGoogle>();
        deps.deviceInfo = std::make_shared<ControllerDeviceInfo>();
        deps.syncState = syncState;
        auth = std::make_shared<AuthRepository>(deps);
        AuthSession s;
        s.accessToken = "at";
        s.refreshToken = "rt";
        // An hour ahead, so the session has not expired while the test runs.
        s.expiresAt = authNow() + std::chrono::hours(1);
        s.user.id = "usr_1";
        s.workspace.id = "ws_1";
        s.device.id = "dev_1";
        // The session is stored first and then restored, which makes it the repository's current
        // session without a login call.
        storage->saveSession(s);
        auth->restore();
        // Added after restore, so published holds just the later changes. The listener keeps a
        // pointer to the rig, which must therefore not be moved or copied.
        auth->addSessionListener([this](const std::optional<AuthSession>& x) { published.push_back(x); });
    }
    // None leaves the bootstrap function empty, as when no snapshot service exists; true or false
    // is the answer of a bootstrap that counts its calls.
    SyncController controller(std::optional<bool> bootstrapAnswer) {
        SyncSnapshotBootstrap bootstrap;
        if (bootstrapAnswer)
            bootstrap = [this, answer = *bootstrapAnswer] {
                ++bootstraps;
                return QtFuture::makeReadyFuture(answer);
            };
        return SyncController(auth, engine, bootstrap);
    }
};

std::exception_ptr controllerStopped(const char* code) {
    return std::make_exception_ptr(SyncStoppedException(code, std::string("stopped: ") + code));
}

// Waits for the run and returns its stop code, or none after a success. Other exception types pass
// through and fail the test.
std::optional<std::string> controllerStopCodeOf(QFuture<SyncRunSummary> f) {
    try {
        f.waitForFinished();
        f.result();
    } catch (const SyncStoppedException& e) {
        return e.code();
    }
    return std::nullopt;
}

TEST(SyncController, RevokedDeviceOrReusedRefreshEndsTheSessionOtherStopsDoNot) {
    const struct {
        const char* code;
        // Whether this stop must end the session; the storage, sync and repository checks below
        // all expect the opposite of it.
        bool ends;
    } cases[] = {{"device_revoked", true}, {"refresh_reused", true}, {"payload_too_large", false}};
    for (const auto& c : cases) {
        ControllerRig rig;
        rig.engine->script.push_back(controllerStopped(c.code));
        auto controller = rig.controller(std::nullopt);
        EXPECT_EQ(controllerStopCodeOf(controller.run()), c.code) << "the stop reaches the caller";
        EXPECT_EQ(rig.storage->hasSession(), !c.ends) << c.code;
        EXPECT_EQ(rig.syncState->enabled, !c.ends) << c.code;
        EXPECT_EQ(rig.auth->currentSession().has_value(), !c.ends) << c.code;
        if (c.ends) {
            // Exactly one change is published, and it carries no session.
            ASSERT_EQ(rig.published.size(), 1u);
            EXPECT_FALSE(rig.published[0]);
        }
    }
    ControllerRig pull;
    // The same code that ends the session in a full run, so the difference comes from pullOnly
    // alone.
    pull.engine->script.push_back(controllerStopped("device_revoked"));
    EXPECT_EQ(controllerStopCodeOf(pull.controller(std::nullopt).pullOnly()), "device_revoked");
    EXPECT_TRUE(pull.storage->hasSession()) << "a pull-only run leaves the session alone";
}

TEST(SyncController, SnapshotRequiredRestoresOnlyThroughTheBootstrapAndRunsOnce) {
    SyncRunSummary after;
    // Marks the summary of the second run, so the result shows that the caller receives the retry
    // and not the first stop.
    after.cursor = 900;
    {
        ControllerRig rig;
        rig.engine->script = {controllerStopped("snapshot_required"), after};
        // The controller is a temporary that is gone before the result is read, so the flow has to
        // live on its own copies.
        auto f = rig.controller(true).run();
        f.waitForFinished();
        EXPECT_EQ(f.result().cursor, 900);
        EXPECT_EQ(rig.engine->runs, 2);
        EXPECT_EQ(rig.bootstraps, 1);
    }
    {
        ControllerRig rig;  // the bootstrap declines: unsynced local data would be lost
        rig.engine->script = {controllerStopped("snapshot_required")};
        EXPECT_EQ(controllerStopCodeOf(rig.controller(false).run()), "snapshot_required");
        // A declined restore must not lead to a second run.
        EXPECT_EQ(rig.engine->runs, 1);
    }
    {
        ControllerRig rig;  // restored, but the second run stops again: no further recovery
        // Two stops are scripted; a third engine call would find the script empty.
        rig.engine->script = {controllerStopped("snapshot_required"), controllerStopped("snapshot_required")};
        EXPECT_EQ(controllerStopCodeOf(rig.controller(true).run()), "snapshot_required");
        EXPECT_EQ(rig.bootstraps, 1);
        EXPECT_EQ(rig.engine->runs, 2);
    }
    {
        ControllerRig rig;  // no snapshot service
        rig.engine->script = {controllerStopped("snapshot_required")};
        // The rig passes no bootstrap here, so the stop reaches the caller directly.
        EXPECT_EQ(controllerStopCodeOf(rig.controller(std::nullopt).run()), "snapshot_required");
    }
}

TEST(CloudSyncActivity, ConcurrentCallersShareOneRunAndAFailureKeepsTheLastSummary) {
    testing::FakeClock clock(DateTime::utc(2024, 3, 5, 9));
    int calls = 0;
    std::optional<QPromise<SyncRunSummary>> pending;
    ProviderContainer container({cloudSyncRunProvider.overrideWith([&](Ref&) -> CloudSyncRun {
        return [&] {
            ++calls;
            // Each run gets a new promise, which the test finishes by hand; until then the run
            // stays in progress.
            pending.emplace();
            pending->start();
            return pending->future();
        };
    })});
    auto activity = container.read(cloudSyncActivityProvider.notifier());
    // Set before the first run, so startedAt and finishedAt come from the fake clock.
    activity->setClock(&clock);

    // The promise is still open when the second call arrives, so both calls share one run and
    // calls stays at 1.
    auto first = activity->run();
    auto second = activity->run();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(container.read(cloudSyncActivityProvider).running);
    EXPECT_EQ(container.read(cloudSyncActivityProvider).startedAt, clock.nowUtc());
    SyncRunSummary summary;
    summary.pulled = 5;
    pending->addResult(summary);
    pending->finish();
    // Lets the continuation run, which updates the state and then completes both futures.
    drainControllerEvents();
    ASSERT_TRUE(first.isFinished() && second.isFinished());
    EXPECT_EQ(first.result().pulled, 5);
    EXPECT_EQ(second.result().pulled, 5);
    auto done = container.read(cloudSyncActivityProvider);
    EXPECT_FALSE(done.running);
    ASSERT_TRUE(done.lastSummary);
    EXPECT_EQ(done.lastSummary->pulled, 5);
    EXPECT_FALSE(done.lastError);

    // Moves the clock from 09:00 to 09:01, so the finishedAt check below can tell the second run's
    // end from the first's.
    clock.advanceSeconds(60);
    auto failing = activity->run();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(container.read(cloudSyncActivityProvider).lastSummary) << "the previous summary stays while running";
    pending->setException(controllerStopped("device_revoked"));
    pending->finish();
    drainControllerEvents();
    EXPECT_EQ(controllerStopCodeOf(failing), "device_revoked") << "the caller receives the failure";
    auto failed = container.read(cloudSyncActivityProvider);
    EXPECT_FALSE(failed.running);
    EXPECT_TRUE(failed.lastError);
    ASSERT_TRUE(failed.lastSummary);
    // The 5 comes from the first run: the failed one has no summary and carries the earlier one
    // over.
    EXPECT_EQ(failed.lastSummary->pulled, 5);
    EXPECT_EQ(failed.finishedAt, clock.nowUtc());
    // The finished state is built anew without a start time, so startedAt is set just while a run
    // is in progress.
    EXPECT_FALSE(failed.startedAt);
}

}  // namespace
}  // namespace qv
