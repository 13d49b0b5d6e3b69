/*
 * Runs the auth repository end to end against a cloud server inside the test process, with the
 * real API client, HTTP client and session storage in between. AuthRepositoryCloudKit wires these
 * together and keeps a handle to the layers, so a test can act through the repository and then
 * check the stored session, the sync state and the server's own answer. Small fakes supply what a
 * device would: network status, device description, sync identity and whether local data exists.
 * The tests cover sign-in, token rotation and reuse, refused account switches, restoring a kept
 * session and concurrent refreshes.
 */
#include "features/sync/session/auth_repository.h"

#include "core/config/app_env.h"
#include "core/logging/app_logger.h"
#include "core/network/cancel_token.h"
#include "core/network/create_http_client.h"
#include "core/network/http_client.h"
#include "core/network/network_info.h"
#include "core/security/secure_storage_service.h"
#include "core/text/number_text.h"
#include "features/sync/session/auth_api.h"
#include "features/sync/session/auth_storage.h"
#include "support/in_memory_secure_store.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

// Reports a permanent connection, so requests go out to the in-process server and no status change
// arrives midway.
class RepoTestNetwork : public NetworkInfo {
public:
    bool isConnected() override { return true; }
    NetworkSubscription onStatusChange(std::function<void(bool)>) override { return {}; }
};

// Holds the sync identity in plain fields, so a test can read what the repository set or plant
// another account's workspace before a restore.
struct RepoTestSyncState : AuthSyncIdentity {
    std::string workspace, device;
    bool enabled = false;
    void setIdentity(const std::string& w, const std::string& d) override {
        workspace = w;
        device = d;
    }
    void setEnabled(bool e) override { enabled = e; }
    void clear() override { *this = RepoTestSyncState(); }
    std::optional<std::string> workspaceId() override {
        // An empty workspace reads as none, which is the state before the first sign-in and after
        // clear().
        return workspace.empty() ? std::nullopt : std::optional<std::string>(workspace);
    }
};

struct RepoTestLocalData : AuthBusinessDataProbe {
    // Starts as true, so a change of account is refused until a test sets it to false.
    bool has = true;
    bool hasBusinessData() override { return has; }
};

struct RepoTestDeviceInfo : DeviceInfoProvider {
    AuthDeviceInput describe(const std::string& nonce) override {
        AuthDeviceInput d;
        d.nonce = nonce;
        d.name = "Desk";
        return d;
    }
};

struct RepoTestGoogle : GoogleIdentityProvider {
    std::string idToken() override { return "unused"; }
};

// The real API, remembering the last session the server handed out.
struct RepoTestRecordingApi : AuthGateway {
    explicit RepoTestRecordingApi(std::shared_ptr<AuthApi> real) : api(std::move(real)) {}
    AuthSession loginWithGoogle(const AuthDeviceInput& d, const std::string& t) override { return api->loginWithGoogle(d, t); }
    AuthSession loginWithApple(const AuthDeviceInput& d, const AppleLoginInput& a) override { return api->loginWithApple(d, a); }
    AuthSession loginWithAccount(const std::string& a, const AuthDeviceInput& d, const std::string& p) override {
        // Recorded before the repository judges the session, so the tokens of a refused sign-in
        // stay available to the test. refresh() does not update this field.
        return lastLogin = api->loginWithAccount(a, d, p);
    }
    AuthSession refresh(const std::string& t) override { return api->refresh(t); }
    void logout(const std::string& t) override {
        // Counted before the call is forwarded, so a logout that throws still counts.
        ++logouts;
        api->logout(t);
    }
    std::vector<AuthDevice> listDevices() override { return api->listDevices(); }
    void revokeDevice(const std::string& id) override { api->revokeDevice(id); }
    void deleteAccount(const std::string& c) override { api->deleteAccount(c); }
    std::shared_ptr<AuthApi> api;
    AuthSession lastLogin;
    std::atomic<int> logouts{0};
};

// The repository over the real API client, keychain storage and an in-process cloud.
struct AuthRepositoryCloudKit {
    AuthRepositoryCloudKit() {
        HttpClientHooks hooks;
        // Waiting that the client does through this hook returns at once, which keeps the tests
        // free of real delays.
        hooks.sleeper = [](std::chrono::milliseconds, const CancelToken*) {};
        // One service backs both the HTTP client and the session storage, so the access token
        // saved at sign-in is the one the client finds for its bearer header.
        auto service = std::make_shared<SecureStorageService>(store);
        client = createHttpClient(AppEnv{AppEnvironment::dev, "http://127.0.0.1:" + intText(cloud.port)},
                                  AppLogger("Quenval.网络"), std::make_shared<RepoTestNetwork>(), service, hooks);
        AuthRepositoryDeps deps;
        deps.api = api = std::make_shared<RepoTestRecordingApi>(std::make_shared<AuthApi>(client));
        deps.storage = storage = std::make_shared<SecureAuthStorage>(service);
        deps.google = std::make_shared<RepoTestGoogle>();
        deps.deviceInfo = std::make_shared<RepoTestDeviceInfo>();
        // Shared with the repository rather than copied: a test that changes these fields later
        // changes what the repository sees on its next call.
        deps.syncState = syncState;
        deps.localData = localData;
        repo = std::make_shared<AuthRepository>(deps);
        // Both accounts have the same password, so a refused switch can only come from the
        // account.
        cloud.server->addAccount("ada", "correct horse battery");
        cloud.server->addAccount("bob", "correct horse battery");
    }
    // Declared first and therefore destroyed last, so the server outlives the kit's handles to the
    // client and the repository.
    cloud::testing::RunningCloud cloud;
    std::shared_ptr<testing::InMemorySecureStore> store = std::make_shared<testing::InMemorySecureStore>();
    std::shared_ptr<HttpClient> client;
    std::shared_ptr<RepoTestRecordingApi> api;
    std::shared_ptr<SecureAuthStorage> storage;
    std::shared_ptr<RepoTestSyncState> syncState = std::make_shared<RepoTestSyncState>();
    std::shared_ptr<RepoTestLocalData> localData = std::make_shared<RepoTestLocalData>();
    std::shared_ptr<AuthRepository> repo;
};

TEST(AuthRepositoryCloud, SignInPersistsPublishesAndRefreshRotates) {
    AuthRepositoryCloudKit kit;
    std::vector<std::optional<AuthSession>> seen;
    kit.repo->addSessionListener([](const std::optional<AuthSession>&) { throw std::runtime_error("boom"); });
    kit.repo->addSessionListener([&](const std::optional<AuthSession>& s) { seen.push_back(s); });

    AuthSession first = kit.repo->signInWithAccount("ada", "correct horse battery");
    EXPECT_TRUE(kit.syncState->enabled);
    EXPECT_EQ(kit.syncState->workspace, first.workspace.id);
    ASSERT_EQ(seen.size(), 1u);  // the throwing listener did not stop the next one
    // Equality covers the expiry too, which works because the stored text keeps microseconds.
    EXPECT_EQ(kit.storage->readSession(), first);
    EXPECT_EQ(kit.storage->lastUserId(), first.user.id);

    AuthSession second = kit.repo->refresh();
    EXPECT_NE(second.refreshToken, first.refreshToken);
    EXPECT_EQ(kit.storage->readSession()->refreshToken, second.refreshToken);

    // A stolen copy of the old token used elsewhere ends the family; our next refresh ends the session.
    auto stolen = kit.cloud.call("POST", "/v1/auth/refresh", "", nlohmann::json{{"refreshToken", first.refreshToken}});
    EXPECT_EQ(stolen.errorCode(), "refresh_reused");
    try {
        // The repository sends the second token, which nobody replayed. It fails all the same,
        // because reuse of the first token ended the family both belong to.
        kit.repo->refresh();
        ADD_FAILURE() << "refresh after reuse succeeded";
    } catch (const AuthException& e) {
        EXPECT_TRUE(e.isSessionInvalidation());
    }
    EXPECT_FALSE(kit.repo->currentSession());
    EXPECT_FALSE(kit.storage->hasSession());
    EXPECT_FALSE(kit.syncState->enabled);
    EXPECT_EQ(kit.storage->lastUserId(), first.user.id);  // kept for the next sign-in
    // Listeners learn of the end of a session through an empty value, so the last one seen must be
    // empty.
    EXPECT_FALSE(seen.back());
}

TEST(AuthRepositoryCloud, AccountSwitchRefusalLogsTheNewSessionOut) {
    AuthRepositoryCloudKit kit;
    AuthSession ada = kit.repo->signInWithAccount("ada", "correct horse battery");
    // Logout leaves Ada's user id in storage; with local data present, that makes the next sign-in
    // count as a switch.
    kit.repo->logout();
    try {
        kit.repo->signInWithAccount("bob", "correct horse battery");
        ADD_FAILURE() << "switch was not refused";
    } catch (const AuthException& e) {
        EXPECT_EQ(e.code(), "account_switch_required");
        EXPECT_EQ(e.message(), "This device has data for another account. Use Switch account to clear it first.");
    }
    EXPECT_FALSE(kit.repo->currentSession());
    EXPECT_FALSE(kit.storage->hasSession());
    EXPECT_EQ(kit.storage->lastUserId(), ada.user.id);
    // Bob's server session is gone: his refresh token no longer buys anything.
    EXPECT_EQ(kit.api->logouts.load(), 2);
    auto after = kit.cloud.call("POST", "/v1/auth/refresh", "",
                                nlohmann::json{{"refreshToken", kit.api->lastLogin.refreshToken}});
    EXPECT_EQ(after.status, 401);
    // The expected id comes from the server's own store, so the check below does not depend on a
    // sign-in answer.
    auto bob = kit.cloud.store->userByAccount("bob");
    ASSERT_TRUE(bob);
    // Without local data the switch goes through.
    kit.localData->has = false;
    EXPECT_EQ(kit.repo->signInWithAccount("bob", "correct horse battery").user.id, bob->id);
}

TEST(AuthRepositoryCloud, TheSyncedWorkspaceGuardsTooAndARestoredSessionOfAnotherAccountEnds) {
    AuthRepositoryCloudKit kit;
    const AuthSession ada = kit.repo->signInWithAccount("ada", "correct horse battery");
    kit.repo->logout();
    // No last user (a keychain that did not last): the sync state still names Ada's workspace.
    kit.storage->saveLastUserId(std::nullopt);
    try {
        kit.repo->signInWithAccount("bob", "correct horse battery");
        ADD_FAILURE() << "switch was not refused";
    } catch (const AuthException& e) {
        EXPECT_EQ(e.code(), "account_switch_required");
    }
    // The refused sign-in must leave the workspace alone; overwritten with Bob's, it would no
    // longer show whose data is on the device.
    EXPECT_EQ(kit.syncState->workspace, ada.workspace.id);
    EXPECT_FALSE(kit.storage->hasSession());

    // A kept session of Bob over a database that holds Ada's data (another profile's, say) is not restored.
    kit.localData->has = false;
    // Without local data this sign-in passes and yields a genuine session of Bob. The next lines
    // then put Ada's data, workspace and user id back around it.
    const AuthSession bob = kit.repo->signInWithAccount("bob", "correct horse battery");
    kit.localData->has = true;
    kit.syncState->workspace = ada.workspace.id;
    kit.storage->saveLastUserId(ada.user.id);
    // A refused restore is reported by an empty result, whereas a refused sign-in throws.
    EXPECT_FALSE(kit.repo->restore());
    EXPECT_FALSE(kit.repo->currentSession());
    EXPECT_FALSE(kit.storage->hasSession());
    EXPECT_FALSE(kit.syncState->enabled);
    EXPECT_EQ(kit.syncState->workspace, ada.workspace.id);
    // The same session over its own data is restored.
    kit.storage->saveSession(bob);
    // Workspace and last user must both name Bob now. Local data is still reported as present, so
    // the match is what lets the restore through.
    kit.syncState->workspace = bob.workspace.id;
    kit.storage->saveLastUserId(bob.user.id);
    EXPECT_EQ(kit.repo->restore(), bob);
    EXPECT_TRUE(kit.syncState->enabled);
}

TEST(AuthRepositoryCloud, ConcurrentRefreshesShareOneRequestAndLogoutIsLocalFirst) {
    AuthRepositoryCloudKit kit;
    kit.repo->signInWithAccount("ada", "correct horse battery");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // An exception that left the thread function would terminate the whole test program,
            // so failures are counted and checked after the join.
            try {
                kit.repo->refresh();
            } catch (...) {
                ++failures;
            }
        });
    for (auto& t : threads) t.join();
    // Two overlapping requests would have sent the same token twice and ended the session as reused.
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(kit.repo->currentSession());
    // Memory and storage must hold the same rotated token; if storage lagged behind, the next
    // start would send a used one and lose the session.
    EXPECT_EQ(kit.repo->currentSession()->refreshToken, kit.storage->readSession()->refreshToken);

    kit.repo->logout();
    EXPECT_FALSE(kit.repo->currentSession());
    // Invalidating when no session is left must be harmless, since a failure can be reported after
    // the user has logged out.
    EXPECT_NO_THROW(kit.repo->invalidateSession("again"));
}

}  // namespace
}  // namespace qv
