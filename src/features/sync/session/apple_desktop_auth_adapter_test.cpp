/*
 * Drives both browser sign-in adapters end to end over real loopback sockets, with a thread
 * standing in for the browser. The launcher callback records the authorize URL and starts that
 * thread, which sends the callback requests while the adapter blocks on the test's own thread.
 * Results the thread writes may be read only after it is joined. Device details, native Apple
 * sign-in and the PKCE challenge are checked directly, without a browser.
 */
#include "features/sync/session/apple_desktop_auth_adapter.h"

#include "features/sync/session/auth_api.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

// A browser that, once opened, visits the loopback listener at the given paths in order.
struct AppleStubBrowser {
    std::vector<std::string> visits;
    std::string openedUrl;
    std::vector<std::string> pages;
    std::thread thread;
    // Set by the bridge callback, which authorize calls before the launcher, so the port is known
    // when the thread starts.
    int port = 0;
    ~AppleStubBrowser() {
        // A std::thread destroyed while joinable ends the process, so this covers tests that don't
        // join themselves.
        if (thread.joinable()) thread.join();
    }
    AppleDesktopAuthAdapter::BrowserLauncher launcher() {
        // Captures this, so the stub must stay in place and outlive the run. It is also good for
        // one launch: assigning over a thread that is still joinable would end the process.
        return [this](const std::string& url) {
            openedUrl = url;
            // The visits need their own thread because the adapter starts answering only after the
            // launcher returns; a request made here directly would wait for a reply that can't
            // come yet.
            thread = std::thread([this] {
                for (const auto& path : visits) {
                    httplib::Client client("127.0.0.1", port);
                    auto res = client.Get(path);
                    // A failed request is stored as an empty page, which keeps each page at the
                    // index of its visit.
                    pages.push_back(res ? res->body : "");
                }
            });
            return true;
        };
    }
    AppleDesktopAuthAdapter::BridgeRequest bridge(AppleBridgeInfo info) {
        return [this, info](int p) {
            port = p;
            return info;
        };
    }
};

const AppleBridgeInfo kAppleTestBridge{"st-1", "svc.client", "https://cloud.example/v1/auth/apple/callback"};

// Expects authorize to throw. If it doesn't, the test is marked failed and a placeholder is
// returned, so the caller's own comparisons can still run.
AuthException appleFailureOf(AppleDesktopAuthAdapter& adapter) {
    try {
        adapter.authorize();
    } catch (const AuthException& e) {
        return e;
    }
    ADD_FAILURE() << "no AuthException";
    return AuthException("none", "none");
}

TEST(AppleDesktopAuth, CallbackAfterStrayRequestGivesCodeAndRedirect) {
    AppleStubBrowser browser;
    // The first path gets a 404 with an empty body and must not end the wait; the second carries
    // the state of kAppleTestBridge and completes the sign-in.
    browser.visits = {"/favicon.ico", "/callback?code=c-9&state=st-1"};
    AppleDesktopAuthAdapter adapter(browser.bridge(kAppleTestBridge), browser.launcher(), "https://appleid.example",
                                    std::chrono::seconds(10), [] { return std::string("n0nce-sixteen-ch"); });
    auto result = adapter.authorize();
    EXPECT_EQ(result.authorizationCode, "c-9");
    EXPECT_EQ(result.redirectUri, kAppleTestBridge.redirectUri);
    EXPECT_EQ(result.nonce, "n0nce-sixteen-ch");
    // Pins the order and encoding of the parameters: ":" and "/" become %3A and %2F, and the space
    // in the scope becomes %20, not a plus sign.
    EXPECT_EQ(browser.openedUrl,
              "https://appleid.example/auth/authorize?client_id=svc.client&redirect_uri=https%3A%2F%2Fcloud.example%2Fv1%"
              "2Fauth%2Fapple%2Fcallback&response_type=code&scope=name%20email&response_mode=form_post&state=st-1&nonce="
              "n0nce-sixteen-ch");
    // Joining first makes sure both pages are stored before they are counted.
    browser.thread.join();
    ASSERT_EQ(browser.pages.size(), 2u);
    EXPECT_NE(browser.pages[1].find("Signed in"), std::string::npos);
    // The listener is gone once the call returns.
    httplib::Client late("127.0.0.1", browser.port);
    EXPECT_FALSE(late.Get("/callback"));
}

TEST(AppleDesktopAuth, FailuresMapToCodes) {
    struct Case {
        const char* visit;
        const char* code;
        const char* message;
        const char* page;
    };
    // Each case gets a fresh stub and adapter. The first also carries a valid state but must
    // report the cancellation; the second has a code, yet its state "other" differs from "st-1".
    for (const Case& c : {Case{"/callback?error=access_denied&state=st-1", "canceled", "Apple sign-in was cancelled.", "Sign-in failed"},
                          Case{"/callback?code=x&state=other", "identity_invalid", "The Apple sign-in state did not match.", "Sign-in failed"},
                          Case{"/callback?state=st-1", "identity_invalid", "Apple did not return an authorization code.", "Sign-in failed"},
                          Case{"/callback?code=&state=st-1", "identity_invalid", "Apple did not return an authorization code.", "Signed in"}}) {
        AppleStubBrowser browser;
        browser.visits = {c.visit};
        AppleDesktopAuthAdapter adapter(browser.bridge(kAppleTestBridge), browser.launcher(), "https://a.example",
                                        std::chrono::seconds(10));
        auto e = appleFailureOf(adapter);
        EXPECT_EQ(e.code(), c.code) << c.visit;
        EXPECT_EQ(e.message(), c.message) << c.visit;
        browser.thread.join();
        ASSERT_EQ(browser.pages.size(), 1u);
        EXPECT_NE(browser.pages[0].find(c.page), std::string::npos) << c.visit;
    }
}

TEST(AppleDesktopAuth, UnconfiguredBridgeAndTimeout) {
    AppleStubBrowser browser;
    // Only the client id is empty, which is enough for authorize to refuse. The empty openedUrl
    // then shows that this happens before the browser is launched.
    AppleDesktopAuthAdapter unconfigured(browser.bridge({"st", "", "https://r"}), browser.launcher(), "https://a.example");
    EXPECT_EQ(appleFailureOf(unconfigured).message(), "Apple desktop sign-in is not configured.");
    EXPECT_TRUE(browser.openedUrl.empty());

    AppleStubBrowser silent;
    // The launch succeeds but there are no visits, so the wait runs its full 200 ms and ends in
    // the timeout.
    AppleDesktopAuthAdapter waiting(silent.bridge(kAppleTestBridge), silent.launcher(), "https://a.example",
                                    std::chrono::milliseconds(200));
    auto e = appleFailureOf(waiting);
    EXPECT_EQ(e.code(), "timeout");
    EXPECT_EQ(e.message(), "Timed out waiting for the browser sign-in.");
}

TEST(AppleDesktopAuth, NativeAppleIsUnavailableAndDeviceTextsAreCut) {
    try {
        AppleAuthAdapter().credential();
        ADD_FAILURE();
    } catch (const AuthException& e) {
        EXPECT_EQ(e.code(), "unsupported_platform");
        EXPECT_EQ(e.message(), "Apple sign-in is not available on this device.");
    }
    // The 80-character version must come out as 64, and the empty one must be missing from the
    // JSON altogether instead of appearing as an empty text.
    DefaultDeviceInfoProvider info([] { return std::optional<std::string>(std::string(80, 'x')); },
                                   [] { return std::optional<std::string>(""); });
    auto d = info.describe("nonce_abc");
    EXPECT_EQ(d.toJsonText(), "{\"nonce\":\"nonce_abc\",\"platform\":\"macos\",\"name\":\"Quenvale on macos\",\"osVersion\":\"" +
                                  std::string(64, 'x') + "\"}");
}

TEST(GoogleLoopbackAuth, PkceCodeIsRedeemedWithTheVerifier) {
    std::string opened, form;
    std::thread browser;
    GoogleLoopbackAuthAdapter adapter(
        {"https://accounts.example/auth", "http://127.0.0.1:1/token", "client-1"},
        [&](const std::string& url) {
            opened = url;
            // The searched text is 38 characters long, so at is the first digit of the port.
            // std::stoi then stops at the "%" of the encoded "/callback".
            auto at = url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A") + 38;
            int port = std::stoi(url.substr(at));
            // State is the last parameter of the URL, so the rest of the string is its value. The
            // listener picks its port and state at run time, which is why both are read from the
            // URL.
            auto st = url.substr(url.find("&state=") + 7);
            browser = std::thread([port, st] {
                httplib::Client client("127.0.0.1", port);
                client.Get("/callback?code=g-code&state=" + st);
            });
            return true;
        },
        [&](const std::string& url, const std::string& body) {
            EXPECT_EQ(url, "http://127.0.0.1:1/token");
            form = body;
            return std::string(R"({"id_token":"google-id"})");
        },
        std::chrono::seconds(10));
    EXPECT_EQ(adapter.idToken(), "google-id");
    browser.join();
    EXPECT_NE(opened.find("code_challenge_method=S256"), std::string::npos);
    // The verifier ends the form because this configuration has no client secret, which would
    // otherwise follow it.
    auto verifier = form.substr(form.find("code_verifier=") + 14);
    // Recomputes the challenge from the verifier that was sent, proving that the two belong
    // together. The closing "&" makes the match cover the whole challenge value, not just its
    // beginning.
    EXPECT_NE(opened.find("code_challenge=" + pkceChallenge(verifier) + "&"), std::string::npos);
    EXPECT_NE(form.find("code=g-code"), std::string::npos);
    // The published PKCE example pair.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace qv
