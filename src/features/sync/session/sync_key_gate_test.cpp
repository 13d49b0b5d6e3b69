/*
 * Tests the key gate at two levels. The table tests drive it with a scripted gateway and a key
 * store over in-memory storage, crossing key states with server answers and then with failures.
 * The last test runs two devices against a local cloud server and follows a key from registration
 * to hand-over. Each case builds its own rig, so no key flags or request counts carry over.
 */
#include "features/sync/session/sync_key_gate.h"

#include "core/config/app_env.h"
#include "core/logging/app_logger.h"
#include "core/network/cancel_token.h"
#include "core/network/create_http_client.h"
#include "core/network/http_client.h"
#include "core/network/network_info.h"
#include "core/security/secure_storage_service.h"
#include "core/text/number_text.h"
#include "features/sync/data/dio_sync_gateway.h"
#include "features/sync/session/auth_api.h"
#include "features/sync/session/auth_storage.h"
#include "testing/cloud_test_kit.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/sync_gateway.h"
#include "features/sync/data/sync_gateway_exception.h"
#include "features/sync/domain/sync_key_store.h"
#include "support/in_memory_secure_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

// Answers the two requests the gate makes; the rest are never called.
class GateFakeGateway final : public SyncGateway {
public:
    // By default the cursor is a default-constructed summary and every registration succeeds;
    // tests replace these callbacks to script an answer or to throw.
    std::function<SyncCursorSummary()> onCursor = [] { return SyncCursorSummary{}; };
    std::function<void(const std::string&)> onRegister = [](const std::string&) {};
    // Counted before the callback runs, so a request that throws is included.
    int requests = 0;
    std::vector<std::string> registered;

    SyncCursorSummary cursor() override {
        ++requests;
        return onCursor();
    }
    // The fingerprint is recorded after onRegister returns, so registered holds accepted
    // registrations only, while requests also counts refused ones.
    void registerKey(const std::string& fingerprint) override {
        ++requests;
        onRegister(fingerprint);
        registered.push_back(fingerprint);
    }
    SyncPullPage pull(const std::string&, bool, int) override { throw std::logic_error("not used"); }
    SyncPushResult push(const std::string&, const std::string&, const std::vector<SyncEventEnvelope>&) override {
        throw std::logic_error("not used");
    }
    std::int64_t ack(std::int64_t) override { throw std::logic_error("not used"); }
    SyncStatusSummary status() override { throw std::logic_error("not used"); }
};

// Ordered by how settled the key is: absent, made by the device itself, set from outside, and set
// as well as registered. Only the last one lets the gate answer without asking the server.
enum class GateKey { none, untrusted, trusted, trustedRegistered };

// A real SecureSyncKeyStore over in-memory storage, so the tests exercise the store's actual trust
// and registration flags instead of imitating them.
struct GateRig {
    std::shared_ptr<testing::InMemorySecureStore> keychain = std::make_shared<testing::InMemorySecureStore>();
    std::shared_ptr<SecureSyncKeyStore> keys =
        std::make_shared<SecureSyncKeyStore>(std::make_shared<SecureStorageService>(keychain));
    GateFakeGateway gateway;

    explicit GateRig(GateKey key) {
        keys->setActiveUser(std::string("usr_1"));
        // Asking for the root key creates one without trusting it, whereas setRootKey below stores
        // a trusted key. The 32 equal bytes make that key the same in each run.
        if (key == GateKey::untrusted) keys->rootKey();
        if (key == GateKey::trusted || key == GateKey::trustedRegistered) keys->setRootKey(sync_crypto::Bytes(32, 7));
        if (key == GateKey::trustedRegistered) keys->markRegistered();
        // Signing the store out again means the gate has to select the user itself before it can
        // see the prepared key.
        keys->setActiveUser(std::nullopt);
    }
    // Leaves usr_1 active. On a rig without a key this would create one, so callers must skip it
    // for GateKey::none.
    std::string localFingerprint() {
        keys->setActiveUser(std::string("usr_1"));
        return syncKeyFingerprint(*keys);
    }
};

// Builds the part of the server's answer that the gate reads: the latest sequence and the optional
// fingerprint.
SyncCursorSummary gateCursor(std::int64_t latest, std::optional<std::string> fingerprint) {
    SyncCursorSummary s;
    s.latestSeq = latest;
    s.keyFingerprint = std::move(fingerprint);
    return s;
}

// Covers the decisions that follow a successful cursor request. The registers column separates the
// two ways to be allowed: the local key is sent to a server without a fingerprint, or it already
// matches and nothing is sent.
TEST(SyncKeyGate, AnswersFromTheKeyAndTheServer) {
    const std::string other(64, 'a');
    enum class Server { noFingerprintEmpty, noFingerprintWithEvents, sameFingerprint, otherFingerprint };
    const struct {
        const char* name;
        GateKey key;
        Server server;
        SyncKeyGateState expected;
        bool registers;
    } cases[] = {
        {"first device of a new workspace", GateKey::none, Server::noFingerprintEmpty, SyncKeyGateState::allowed(), true},
        {"own key on an empty workspace", GateKey::untrusted, Server::noFingerprintEmpty, SyncKeyGateState::allowed(),
         true},
        {"trusted key, history without fingerprint", GateKey::trusted, Server::noFingerprintWithEvents,
         SyncKeyGateState::allowed(), true},
        {"no key, history", GateKey::none, Server::noFingerprintWithEvents, SyncKeyGateState::required(), false},
        {"untrusted key, history", GateKey::untrusted, Server::noFingerprintWithEvents, SyncKeyGateState::required(),
         false},
        {"key the server knows", GateKey::untrusted, Server::sameFingerprint, SyncKeyGateState::allowed(), false},
        {"another key on the server", GateKey::trusted, Server::otherFingerprint, SyncKeyGateState::required(), false},
        {"no key, server has one", GateKey::none, Server::otherFingerprint, SyncKeyGateState::required(), false},
    };
    for (const auto& c : cases) {
        GateRig rig(c.key);
        // The fingerprint is taken before the gate runs so that the fake server can return it in
        // the sameFingerprint case. Without a key it stays nullopt, because computing it would
        // change the starting state.
        const std::optional<std::string> local =
            c.key == GateKey::none ? std::nullopt : std::optional<std::string>(rig.localFingerprint());
        rig.gateway.onCursor = [&]() -> SyncCursorSummary {
            switch (c.server) {
            case Server::noFingerprintEmpty:
                return gateCursor(0, std::nullopt);
            case Server::noFingerprintWithEvents:
                // An empty string here, against nullopt in the case above, checks that the gate
                // treats both as having no fingerprint.
                return gateCursor(12, std::string());
            case Server::sameFingerprint:
                return gateCursor(12, local);
            case Server::otherFingerprint:
                return gateCursor(12, other);
            }
            return {};
        };
        const auto state = evaluateSyncKeyGate(std::string("usr_1"), *rig.keys, rig.gateway);
        EXPECT_EQ(state, c.expected) << c.name << ": " << toString(state.status);
        // Also catches a registration sent in a case that should only compare or refuse.
        EXPECT_EQ(rig.gateway.registered.size(), c.registers ? 1u : 0u) << c.name;
        if (c.expected.status == SyncKeyGateStatus::allowed) {
            // Whichever way it was allowed, the key must end up fully settled. For an untrusted
            // key with a matching fingerprint, this shows that the match alone set both marks.
            EXPECT_TRUE(rig.keys->hasKey() && rig.keys->isTrusted() && rig.keys->isRegistered()) << c.name;
            if (c.registers) {
                // Compared after the gate has run, since in the first case the key does not exist
                // until the gate creates it.
                EXPECT_EQ(rig.gateway.registered[0], syncKeyFingerprint(*rig.keys)) << c.name;
            }
        }
        if (c.key == GateKey::none && c.expected.status == SyncKeyGateStatus::required) {
            EXPECT_FALSE(rig.keys->hasKey()) << c.name << ": asking must not make a key up";
        }
    }
}

// Covers the two early returns: no user, and a key with all three flags set. Should the gate ask
// for the cursor anyway, the exception would turn its answer into failed, and the request count
// would no longer be 0.
TEST(SyncKeyGate, SignedOutOrSettledKeyMakesNoRequest) {
    GateRig rig(GateKey::trustedRegistered);
    rig.gateway.onCursor = []() -> SyncCursorSummary { throw std::logic_error("no request expected"); };
    EXPECT_EQ(evaluateSyncKeyGate(std::nullopt, *rig.keys, rig.gateway), SyncKeyGateState::allowed());
    EXPECT_EQ(evaluateSyncKeyGate(std::string("usr_1"), *rig.keys, rig.gateway), SyncKeyGateState::allowed());
    EXPECT_EQ(rig.gateway.requests, 0);
}

// Follows errors from either request to their state. Forbidden codes allow the app with sync
// unavailable, a mismatch on registration requires the key, and other errors become failed with
// their message.
TEST(SyncKeyGate, FailuresBecomeAnswersNeverExceptions) {
    // The returned lambda keeps the two pointers, not copies of the text, so pass string literals,
    // which last as long as the program.
    const auto gatewayError = [](const char* code, const char* message) {
        return [code, message] { throw SyncGatewayException(code, message); };
    };
    const struct {
        const char* name;
        std::function<void()> cursorFails;    // empty: the cursor answers "empty workspace"
        std::function<void()> registerFails;  // empty: registration succeeds
        SyncKeyGateState expected;
    } cases[] = {
        {"offline", gatewayError("network_error", "Network connection failed."), {},
         SyncKeyGateState::failed("Network connection failed.")},
        {"workspace forbidden", gatewayError("workspace_forbidden", "No sync here."), {},
         SyncKeyGateState::allowed(false)},
        {"forbidden", gatewayError("forbidden", "No."), {}, SyncKeyGateState::allowed(false)},
        {"other error", [] { throw std::runtime_error("bad answer"); }, {}, SyncKeyGateState::failed("bad answer")},
        {"key mismatch on registration", {}, gatewayError("sync_key_mismatch", "Another key."),
         SyncKeyGateState::required()},
        {"forbidden on registration", {}, gatewayError("workspace_forbidden", "No sync here."),
         SyncKeyGateState::allowed(false)},
        {"server error on registration", {}, gatewayError("http_error", "Server error."),
         SyncKeyGateState::failed("Server error.")},
    };
    for (const auto& c : cases) {
        // Starting without a key on an empty workspace makes the gate go through both requests, so
        // one rig serves the cursor failures and the registration failures.
        GateRig rig(GateKey::none);
        rig.gateway.onCursor = [&]() -> SyncCursorSummary {
            if (c.cursorFails) c.cursorFails();
            // Reached when cursorFails is empty: sequence 0 without a fingerprint sends the gate
            // on to registerKey, where registerFails may throw.
            return gateCursor(0, std::nullopt);
        };
        rig.gateway.onRegister = [&](const std::string&) {
            if (c.registerFails) c.registerFails();
        };
        SyncKeyGateState state;
        EXPECT_NO_THROW(state = evaluateSyncKeyGate(std::string("usr_1"), *rig.keys, rig.gateway)) << c.name;
        EXPECT_EQ(state, c.expected) << c.name << ": " << toString(state.status) << " " << state.message.value_or("");
        // Were the key marked registered after a refusal, a later call could take the early return
        // and never tell the server about it.
        if (c.registerFails) {
            EXPECT_FALSE(rig.keys->isRegistered()) << c.name;
        }
    }
}

// Reports a steady connection and sends no status changes, so connectivity does not influence the
// cloud test.
class GateCloudNetwork final : public NetworkInfo {
public:
    bool isConnected() override { return true; }
    NetworkSubscription onStatusChange(std::function<void(bool)>) override { return {}; }
};

// One signed-in device of account "ada": its own keychain, cloud client and gateway.
struct GateCloudDevice {
    std::shared_ptr<testing::InMemorySecureStore> keychain = std::make_shared<testing::InMemorySecureStore>();
    std::shared_ptr<SecureStorageService> storage = std::make_shared<SecureStorageService>(keychain);
    std::shared_ptr<SecureSyncKeyStore> keys = std::make_shared<SecureSyncKeyStore>(storage);
    std::shared_ptr<DioSyncGateway> gateway;
    std::string userId;

    // Signs in through the real client and leaves the device ready to call the gate. The account
    // must already exist on the cloud, and the session must be saved before the gateway sends its
    // first request.
    GateCloudDevice(const cloud::testing::RunningCloud& cloud, const std::string& nonce) {
        HttpClientHooks hooks;
        // Waits the client requests through this hook return at once, so they do not slow the
        // test.
        hooks.sleeper = [](std::chrono::milliseconds, const CancelToken*) {};
        auto client = createHttpClient(AppEnv{AppEnvironment::dev, "http://127.0.0.1:" + intText(cloud.port)},
                                       AppLogger("Quenval.网络"), std::make_shared<GateCloudNetwork>(), storage, hooks);
        AuthDeviceInput device;
        device.nonce = nonce;
        device.name = "Desk";
        const AuthSession session = AuthApi(client).loginWithAccount("ada", device, "correct horse battery");
        SecureAuthStorage(storage).saveSession(session);  // the bearer token of the gateway's requests
        userId = session.user.id;
        gateway = std::make_shared<DioSyncGateway>(client);
    }
    // Evaluates the gate for this device's own user, which also makes that user active in its key
    // store.
    SyncKeyGateState gate() { return evaluateSyncKeyGate(userId, *keys, *gateway); }
};

// Walks one account through its states. The first device registers a new key, the second is
// refused with a different one, and after receiving the first device's key it is allowed because
// the fingerprints match.
TEST(SyncKeyGateCloud, SecondDeviceNeedsTheFirstDevicesKey) {
    cloud::testing::RunningCloud cloud;
    cloud.server->addAccount("ada", "correct horse battery");
    GateCloudDevice first(cloud, "nonce_gate_device_one_01");
    EXPECT_EQ(first.gate(), SyncKeyGateState::allowed()) << "the first device registers its new key";
    EXPECT_TRUE(first.keys->isRegistered());

    GateCloudDevice second(cloud, "nonce_gate_device_two_02");
    // The user has to be active before rootKey() is called, so that the new key belongs to the
    // account the gate will check.
    second.keys->setActiveUser(second.userId);
    second.keys->rootKey();  // a key of its own, never trusted
    EXPECT_EQ(second.gate(), SyncKeyGateState::required());

    // Both stores act on their active user, so each is pointed at the account before the key is
    // read from one and written to the other.
    first.keys->setActiveUser(first.userId);
    second.keys->setActiveUser(second.userId);
    second.keys->setRootKey(first.keys->rootKey());  // as pairing hands it over
    EXPECT_EQ(second.gate(), SyncKeyGateState::allowed());
    EXPECT_TRUE(second.keys->isRegistered());
}

}  // namespace
}  // namespace qv
