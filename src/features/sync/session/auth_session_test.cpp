/*
 * Checks the session layer from the inside out: JSON conversion first, then secure storage over an
 * in-memory store, then the API client against a cloud server inside the process. A fixed clock is
 * passed to the conversions, the storage and the kit's API client, so expiry times can be compared
 * exactly. AuthApiCloudKit builds the server and client, and authFailureOf turns an expected
 * exception into a value whose code and status can be checked. The last tests cover a server that
 * is gone and the text built from validation errors.
 */
#include "core/text/number_text.h"
#include "features/sync/session/auth_api.h"
#include "features/sync/session/auth_session.h"
#include "features/sync/session/auth_storage.h"

#include "core/config/app_env.h"
#include "core/logging/app_logger.h"
#include "core/network/cancel_token.h"
#include "core/network/create_http_client.h"
#include "core/network/http_client.h"
#include "core/network/network_info.h"
#include "core/security/secure_storage_service.h"
#include "support/in_memory_secure_store.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {
namespace {

using nlohmann::json;
using namespace std::chrono;

// Equals 2027-01-15T08:00:00.123456Z. The last three digits are not zero, so the long text form
// with six fraction digits is exercised.
const AuthTime kSessionTestNow = AuthTime(seconds(1'800'000'000)) + microseconds(123'456);

// A complete body without expiresIn, so a session read from it gets the default lifetime of 900
// seconds unless a test adds the member.
json sessionTestBody() {
    return json{{"accessToken", "a1"},
                {"refreshToken", "r1"},
                {"user", {{"id", "u1"}, {"email", "x@example.org"}, {"emailVerified", true}}},
                {"workspace", {{"id", "w1"}, {"name", "Home"}, {"role", "owner"}}},
                {"device", {{"id", "d1"}, {"platform", "macos"}, {"name", "Desk"}}}};
}

TEST(AuthSessionJson, ServerBodyReadsExpiryAndStrictFields) {
    struct Case {
        const char* name;
        json expiresIn;
        seconds expected;
    };
    for (const Case& c : {Case{"absent", json(), seconds(900)}, Case{"string", json("3600"), seconds(900)},
                          Case{"fraction", json(3600.9), seconds(3600)}, Case{"whole", json(60), seconds(60)}}) {
        json body = sessionTestBody();
        // A null in the table means that the member is left out of the body, not that null is
        // sent.
        if (!c.expiresIn.is_null()) body["expiresIn"] = c.expiresIn;
        AuthSession s = AuthSession::fromJson(body, kSessionTestNow);
        EXPECT_TRUE(s.isValid()) << c.name;
        EXPECT_EQ(s.expiresAt, kSessionTestNow + c.expected) << c.name;
    }
    json loose = sessionTestBody();
    // Values that many languages treat as true must still read as false here, because only a JSON
    // boolean counts.
    loose["user"]["emailVerified"] = 1;
    loose["device"]["current"] = "true";
    AuthSession s = AuthSession::fromJson(loose, kSessionTestNow);
    EXPECT_FALSE(s.user.emailVerified);
    EXPECT_FALSE(s.device.current);
    // An array in place of the device reads as an empty object. The device id is then empty, which
    // makes the whole session invalid without an exception.
    loose["device"] = json::array({1, 2});
    EXPECT_FALSE(AuthSession::fromJson(loose, kSessionTestNow).isValid());
    // The boundary belongs to the expired side: exactly 900 seconds after receipt the session has
    // already ended.
    EXPECT_TRUE(AuthSession::fromJson(sessionTestBody(), kSessionTestNow).isExpired(kSessionTestNow + seconds(900)));
}

TEST(AuthSessionJson, StoredFormRoundTripsToTheMicrosecond) {
    json body = sessionTestBody();
    body["device"]["createdAt"] = "2026-03-01T10:00:00.5+02:00";
    body["device"]["osVersion"] = "";
    AuthSession s = AuthSession::fromJson(body, kSessionTestNow);
    // 10:00:00.5 at +02:00 is 08:00:00.5 in UTC, and the single fraction digit means 500
    // milliseconds.
    EXPECT_EQ(*s.device.createdAt, AuthTime(sys_days(2026y / 3 / 1)) + hours(8) + milliseconds(500));
    EXPECT_FALSE(s.device.osVersion);
    auto stored = s.toJson();
    // The clock's 08:00:00.123456 plus the default 900 seconds.
    EXPECT_EQ(stored["expiresAt"], "2027-01-15T08:15:00.123456Z");
    EXPECT_EQ(stored.begin().key(), "accessToken");
    // Goes through text and back, as the storage does, so the comparison below also covers what
    // dumping and parsing do to the values.
    auto back = AuthSession::fromStoredJson(json::parse(stored.dump()), kSessionTestNow);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);

    json noExpiry = json::parse(stored.dump());
    noExpiry.erase("expiresAt");
    // Without a stored expiry the given time is used, and a session that expires now already
    // counts as expired. It is kept but due for a refresh.
    EXPECT_TRUE(AuthSession::fromStoredJson(noExpiry, kSessionTestNow)->isExpired(kSessionTestNow));
    json noRefresh = json::parse(stored.dump());
    noRefresh["refreshToken"] = "";
    EXPECT_FALSE(AuthSession::fromStoredJson(noRefresh, kSessionTestNow));
}

TEST(SecureAuthStorageTest, KeepsSessionNonceAndLastUserApart) {
    auto store = std::make_shared<testing::InMemorySecureStore>();
    auto service = std::make_shared<SecureStorageService>(store);
    // The injected clock and id source make the stored expiry and the generated nonce predictable.
    SecureAuthStorage storage(service, [] { return kSessionTestNow; },
                              [] { return std::string("0b6c1b8e-4a36-4bb8-9a3e-2b9d6f0a1c11"); });
    AuthSession s = AuthSession::fromJson(sessionTestBody(), kSessionTestNow);
    storage.saveSession(s);
    storage.saveLastUserId("u1");
    // The access token is kept under a key of its own as well as inside the session, so the HTTP
    // client need not parse the session.
    EXPECT_EQ(service->read("auth_token"), "a1");
    EXPECT_EQ(storage.readSession(), s);

    // Fifteen characters are one short of the minimum, so the stored nonce is replaced by a
    // generated one. The sixteen characters written next are just enough and are returned
    // unchanged.
    service->write("auth_device_nonce", "short-15-chars!");
    EXPECT_EQ(storage.deviceNonce(), "nonce_0b6c1b8e-4a36-4bb8-9a3e-2b9d6f0a1c11");
    service->write("auth_device_nonce", "sixteen-chars-ok");
    EXPECT_EQ(storage.deviceNonce(), "sixteen-chars-ok");

    service->write("auth_session", "{not json");
    // Unreadable text gives no session, yet hasSession() stays true because it looks only for
    // non-empty text and does not parse it.
    EXPECT_FALSE(storage.readSession());
    EXPECT_TRUE(storage.hasSession());

    storage.clearSession();
    EXPECT_FALSE(storage.hasSession());
    EXPECT_FALSE(service->read("auth_token"));
    // Clearing the session keeps the last user and the device nonce, which have to outlive a
    // logout.
    EXPECT_EQ(storage.lastUserId(), "u1");
    EXPECT_EQ(storage.deviceNonce(), "sixteen-chars-ok");
}

class AuthApiNetwork : public NetworkInfo {
public:
    bool isConnected() override { return true; }
    NetworkSubscription onStatusChange(std::function<void(bool)>) override { return {}; }
};

struct AuthApiCloudKit {
    AuthApiCloudKit() {
        HttpClientHooks hooks;
        hooks.sleeper = [](milliseconds, const CancelToken*) {};
        client = createHttpClient(AppEnv{AppEnvironment::dev, "http://127.0.0.1:" + intText(cloud.port)},
                                  AppLogger("Quenval.网络"), std::make_shared<AuthApiNetwork>(),
                                  std::make_shared<SecureStorageService>(store), hooks);
        // The API gets the fixed clock, so expiry times count from kSessionTestNow and not from
        // the real time.
        api = std::make_unique<AuthApi>(client, [] { return kSessionTestNow; });
    }
    AuthDeviceInput device(const std::string& nonce = "nonce_device_one_0001") {
        AuthDeviceInput d;
        d.nonce = nonce;
        d.name = "Desk";
        return d;
    }
    cloud::testing::RunningCloud cloud;
    std::shared_ptr<testing::InMemorySecureStore> store = std::make_shared<testing::InMemorySecureStore>();
    std::shared_ptr<HttpClient> client;
    std::unique_ptr<AuthApi> api;
};

// Runs the call and returns the AuthException it throws; other exception types pass through to the
// test framework. If nothing is thrown it records a failure and returns an exception with the code
// "none", so the caller's later checks still have a value to look at.
template <typename F>
AuthException authFailureOf(F&& call) {
    try {
        call();
    } catch (const AuthException& e) {
        return e;
    }
    ADD_FAILURE() << "no AuthException";
    return AuthException("none", "none");
}

TEST(AuthApiCloud, AccountSignInRefreshRotationAndReuse) {
    AuthApiCloudKit kit;
    kit.cloud.server->addAccount("ada", "correct horse battery");

    auto wrong = authFailureOf([&] { kit.api->loginWithAccount("ada", kit.device(), "wrong password"); });
    EXPECT_EQ(wrong.statusCode(), 401);

    AuthSession first = kit.api->loginWithAccount("ada", kit.device(), "correct horse battery");
    ASSERT_TRUE(first.isValid());
    EXPECT_GT(first.expiresAt, kSessionTestNow);

    AuthSession second = kit.api->refresh(first.refreshToken);
    ASSERT_TRUE(second.isValid());
    EXPECT_NE(second.refreshToken, first.refreshToken);
    EXPECT_EQ(second.user.id, first.user.id);

    // The first token was already exchanged for the second, so sending it again is reported as
    // reuse.
    auto reused = authFailureOf([&] { kit.api->refresh(first.refreshToken); });
    EXPECT_EQ(reused.code(), "refresh_reused");
    EXPECT_TRUE(reused.isSessionInvalidation());
    // Reuse ends the whole family, the rotated token too.
    EXPECT_TRUE(authFailureOf([&] { kit.api->refresh(second.refreshToken); }).isSessionInvalidation());

    // A new sign-in is needed to get a live token for the logout check, since the reuse above
    // ended the earlier family.
    AuthSession third = kit.api->loginWithAccount("ada", kit.device(), "correct horse battery");
    EXPECT_NO_THROW(kit.api->logout(third.accessToken));
    EXPECT_NO_THROW(kit.api->logout(""));  // 401 counts as done
}

TEST(AuthApiCloud, TransportFailureIsNetworkErrorWithoutStatus) {
    int deadPort;
    {
        // Started only to obtain a port number. The server goes away at the end of this block, so
        // the request below finds nobody listening.
        cloud::testing::RunningCloud gone;
        deadPort = gone.port;
    }
    HttpClientHooks hooks;
    hooks.sleeper = [](milliseconds, const CancelToken*) {};
    auto store = std::make_shared<testing::InMemorySecureStore>();
    auto client = createHttpClient(AppEnv{AppEnvironment::dev, "http://127.0.0.1:" + intText(deadPort)},
                                   AppLogger("Quenval.网络"), std::make_shared<AuthApiNetwork>(),
                                   std::make_shared<SecureStorageService>(store), hooks);
    AuthApi api(client);
    auto e = authFailureOf([&] { api.refresh("qvr_x"); });
    EXPECT_EQ(e.code(), "network_error");
    // No answer arrived, so there is no status. The failure must not count as the end of the
    // session, or being offline would sign the user out.
    EXPECT_FALSE(e.statusCode());
    EXPECT_FALSE(e.isSessionInvalidation());
}

TEST(AuthApiErrors, ValidationSuffixSkipsIncompleteIssues) {
    // The issue without a path is dropped together with its separator, so the remaining two are
    // joined by a single semicolon.
    EXPECT_EQ(authValidationSuffix(R"({"details":{"issues":[{"path":"a","message":"x"},{"message":"y"},{"path":"b","message":"z"}]}})"),
              " (a: x; b: z)");
    EXPECT_EQ(authValidationSuffix(R"({"details":{"issues":[{"message":"y"}]}})"), "");
    EXPECT_EQ(authValidationSuffix(R"({"details":{"issues":[]}})"), "");
    // Status 400 is enough to end the session, whatever the code says.
    EXPECT_TRUE(AuthException("x", "m", 400).isSessionInvalidation());
    EXPECT_EQ(std::string(AuthException("c", "m").what()), "AuthException(c): m");
}

}  // namespace
}  // namespace qv
