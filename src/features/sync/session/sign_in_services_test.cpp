/*
 * Exercises the browser launcher, the Google token exchange and the Apple bridge request with real
 * HTTP over the loopback interface. A fake server plays the token endpoint or the cloud service
 * and records what arrives, while a stub browser answers the sign-in page by calling the adapter's
 * callback port. Handlers are registered before the server starts, and the tests look at the
 * recorded requests once the call that caused them has returned.
 */
#include "features/sync/session/sign_in_services.h"

#include "core/network/curl_http_transport.h"
#include "core/network/http_client.h"
#include "core/text/number_text.h"
#include "features/sync/session/auth_api.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

// An HTTP server on 127.0.0.1 with a port of its own, stopped with the object.
struct SignInFakeServer {
    httplib::Server server;
    int port = 0;
    std::thread thread;
    // Guards seen, because handlers call record on the server's threads and not on the test's.
    std::mutex mutex;
    std::vector<httplib::Request> seen;

    void start() {
        server.set_keep_alive_max_count(1);  // stopping never waits for an idle connection
        // Binding comes before the thread starts, so the port is known to url() as soon as start
        // returns.
        port = server.bind_to_any_port("127.0.0.1");
        // The wait below makes sure the server is listening before start returns; otherwise a
        // first request or an early stop could come too soon.
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void record(const httplib::Request& r) {
        std::lock_guard lock(mutex);
        seen.push_back(r);
    }
    ~SignInFakeServer() {
        // Stopping makes listen_after_bind return, so the join can finish. Destroying a thread
        // that is still joinable would end the program.
        server.stop();
        if (thread.joinable()) thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + intText(port) + path; }
};

// A browser that follows the sign-in page straight to the loopback callback, as the identity service would.
class SignInStubBrowser final : public SystemBrowser {
public:
    std::vector<std::string> opened;
    // Holds one visit: a second open on the same stub would assign over a joinable thread, which
    // terminates the program. Use a new stub for each sign-in.
    std::thread visit;
    ~SignInStubBrowser() override {
        if (visit.joinable()) visit.join();
    }
    bool open(const std::string& url) override {
        opened.push_back(url);
        // The marker is 38 characters long, so at points to the first digit of the port. stoi
        // stops at the first character that is not a digit: "40123%2Fcallback" gives 40123.
        const auto at = url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A") + 38;
        const int port = std::stoi(url.substr(at));
        // Everything after "&state=" goes back to the callback, along with any parameters that
        // follow it.
        const std::string state = url.substr(url.find("&state=") + 7);
        // The visit has its own thread so that open can return before the callback is answered.
        // Port and state are copied because the locals are gone by then.
        visit = std::thread([port, state] {
            httplib::Client client("127.0.0.1", port);
            client.Get("/callback?code=code-1&state=" + state);
        });
        return true;
    }
};

// With a base address set, a relative path such as "/v1/auth/apple/bridge" reaches the fake
// server.
std::shared_ptr<HttpClient> signInClientFor(const std::string& base) {
    HttpClientOptions o;
    o.baseUrl = base;
    return std::make_shared<HttpClient>(o, std::make_shared<CurlHttpTransport>());
}

TEST(GoogleSignIn, RedeemsTheCodeAtTheConfiguredTokenEndpointWithoutTheCloudToken) {
    SignInFakeServer token;
    token.server.Post("/token", [&](const httplib::Request& r, httplib::Response& res) {
        token.record(r);
        res.set_content(R"({"id_token":"google-id","access_token":"ya29.secret"})", "application/json");
    });
    token.start();
    auto browser = std::make_shared<SignInStubBrowser>();
    // The settings are, in order, the sign-in page, the token address, the client id and the
    // client secret.
    GoogleLoopbackAuthAdapter adapter({"https://accounts.example/o/auth", token.url("/token"), "client-1", "cfg-secret"},
                                      launcherOf(browser), googleTokenExchange(plainIdentityHttpClient()),
                                      std::chrono::seconds(10));
    EXPECT_EQ(adapter.idToken(), "google-id");
    ASSERT_EQ(token.seen.size(), 1u);
    const auto& r = token.seen[0];
    EXPECT_EQ(r.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(r.has_header("Authorization"));
    EXPECT_EQ(r.get_param_value("grant_type"), "authorization_code");
    EXPECT_EQ(r.get_param_value("code"), "code-1");
    EXPECT_EQ(r.get_param_value("client_id"), "client-1");
    EXPECT_EQ(r.get_param_value("client_secret"), "cfg-secret") << "the secret comes from the settings";
    // Hashing the verifier sent to the token endpoint must give the challenge shown to the
    // browser. The challenge starts 15 characters after the marker and has 43 characters, the
    // length of an unpadded base64url SHA-256 digest.
    EXPECT_EQ(pkceChallenge(r.get_param_value("code_verifier")),
              browser->opened[0].substr(browser->opened[0].find("code_challenge=") + 15, 43));
}

TEST(GoogleSignIn, ARefusedExchangeFailsWithoutShowingTheAnswer) {
    SignInFakeServer token;
    token.server.Post("/token", [](const httplib::Request&, httplib::Response& res) {
        res.status = 400;
        // The answer carries a token-like value on purpose, so the checks on what() and message()
        // can tell whether any of the body leaks into the exception.
        res.set_content(R"({"error":"invalid_grant","refresh_token":"leaked-secret"})", "application/json");
    });
    token.start();
    auto exchange = googleTokenExchange(plainIdentityHttpClient());
    try {
        exchange(token.url("/token"), "grant_type=authorization_code&code=x");
        FAIL() << "no exception";
    } catch (const AuthException& e) {
        EXPECT_EQ(e.code(), "identity_invalid");
        EXPECT_EQ(std::string(e.what()).find("leaked-secret"), std::string::npos);
        EXPECT_EQ(e.message().find("leaked-secret"), std::string::npos);
    }
    // With empty settings the sign-in must fail with AuthException as well.
    GoogleLoopbackAuthAdapter unconfigured({}, launcherOf(std::make_shared<SignInStubBrowser>()), exchange);
    EXPECT_THROW(unconfigured.idToken(), AuthException);
}

TEST(AppleBridge, AsksTheCloudWithThePortAndMapsItsErrors) {
    SignInFakeServer cloud;
    std::string answer = R"({"state":"st-9","clientId":"svc.web","redirectUri":"https://cloud.example/cb"})";
    int status = 200;
    // The handler captures answer and status by reference, so the test changes the reply by
    // assigning to them between calls.
    cloud.server.Get("/v1/auth/apple/bridge", [&](const httplib::Request& r, httplib::Response& res) {
        cloud.record(r);
        res.status = status;
        res.set_content(answer, "application/json");
    });
    cloud.start();
    auto bridge = appleBridgeRequest(signInClientFor(cloud.url("")));
    const AppleBridgeInfo info = bridge(40123);
    EXPECT_EQ(info.state, "st-9");
    EXPECT_EQ(info.clientId, "svc.web");
    EXPECT_EQ(info.redirectUri, "https://cloud.example/cb");
    EXPECT_EQ(cloud.seen.at(0).get_param_value("port"), "40123");

    answer = R"({"state":7})";
    EXPECT_EQ(bridge(1).state, "") << "a value that is not text reads as empty";

    // The cases cover a complete error object, an empty body, and a code that is a number with no
    // message. The last two end in the default code and text.
    const struct {
        int status;
        std::string body;
        const char* code;
        const char* message;
    } failures[] = {
        {403, R"({"error":{"code":"forbidden","message":"Not for you."}})", "forbidden", "Not for you."},
        {500, "", "network_error", "Apple desktop sign-in is not available."},
        {401, R"({"error":{"code":5}})", "network_error", "Apple desktop sign-in is not available."},
    };
    for (const auto& f : failures) {
        status = f.status;
        answer = f.body;
        try {
            bridge(1);
            ADD_FAILURE() << "no exception for " << f.status;
        } catch (const AuthException& e) {
            EXPECT_EQ(e.code(), f.code) << f.status;
            EXPECT_EQ(e.message(), f.message) << f.status;
        }
    }

    // An empty bridge answer stops the desktop sign-in before any browser opens.
    status = 200;
    // "{}" turns into an AppleBridgeInfo with three empty strings, which authorize must reject
    // before it calls the launcher.
    answer = "{}";
    auto browser = std::make_shared<SignInStubBrowser>();
    AppleDesktopAuthAdapter apple(bridge, launcherOf(browser), "https://appleid.example");
    try {
        apple.authorize();
        ADD_FAILURE() << "no exception";
    } catch (const AuthException& e) {
        EXPECT_EQ(e.message(), "Apple desktop sign-in is not configured.");
    }
    EXPECT_TRUE(browser->opened.empty());
}

TEST(SystemBrowserLauncher, RefusesAddressesThatAreNotWebPages) {
    auto browser = desktopSystemBrowser();
    // None of these has an http or https scheme, so open returns before it asks the desktop and no
    // browser appears during the test.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "", "ftp://host/x", "not a url"})
        EXPECT_FALSE(browser->open(url)) << url;
    EXPECT_FALSE(launcherOf(nullptr)("https://example.org"));
}

}  // namespace
}  // namespace qv
