#pragma once

#include "features/sync/session/auth_repository.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace qv {

struct AppleBridgeInfo {
    std::string state;
    std::string clientId;
    std::string redirectUri;
};

// Apple's web sign-in in the system browser, answered through a one-shot listener on 127.0.0.1.
class AppleDesktopAuthAdapter : public AppleDesktopAuthProvider {
public:
    using BridgeRequest = std::function<AppleBridgeInfo(int port)>;
    using BrowserLauncher = std::function<bool(const std::string& url)>;

    // `authorizeBase` is the configured address of Apple's web sign-in service, e.g. "https://host".
    AppleDesktopAuthAdapter(BridgeRequest bridge, BrowserLauncher launcher, std::string authorizeBase,
                            std::chrono::milliseconds timeout = std::chrono::seconds(300),
                            std::function<std::string()> randomNonce = {});

    AppleDesktopAuthorization authorize() override;

private:
    BridgeRequest bridge_;
    BrowserLauncher launcher_;
    std::string authorizeBase_;
    std::chrono::milliseconds timeout_;
    std::function<std::string()> randomNonce_;
};

// Native Apple sign-in does not exist on this desktop.
class AppleAuthAdapter : public AppleIdentityProvider {
public:
    AppleCredential credential() override {
        throw AuthException("unsupported_platform", "Apple sign-in is not available on this device.");
    }
};

// This installation as the cloud service sees it; texts over 64 characters are cut.
class DefaultDeviceInfoProvider : public DeviceInfoProvider {
public:
    DefaultDeviceInfoProvider(std::function<std::optional<std::string>()> osVersion,
                              std::function<std::optional<std::string>()> appVersion)
        : osVersion_(std::move(osVersion)), appVersion_(std::move(appVersion)) {}
    AuthDeviceInput describe(const std::string& nonce) override;

private:
    std::function<std::optional<std::string>()> osVersion_;
    std::function<std::optional<std::string>()> appVersion_;
};

// Configured, never compiled in.
struct GoogleLoopbackConfig {
    std::string authorizeUrl;
    std::string tokenUrl;
    std::string clientId;
    std::string clientSecret = {};  // sent only when the identity service demands one from desktop clients
};

// Google sign-in in the system browser: authorization code with PKCE (S256) and state, redeemed at the token
// endpoint through `exchange` (token URL, form body) -> response JSON text.
class GoogleLoopbackAuthAdapter : public GoogleIdentityProvider {
public:
    using TokenExchange = std::function<std::string(const std::string& url, const std::string& form)>;
    GoogleLoopbackAuthAdapter(GoogleLoopbackConfig config, AppleDesktopAuthAdapter::BrowserLauncher launcher,
                              TokenExchange exchange, std::chrono::milliseconds timeout = std::chrono::seconds(300));
    std::string idToken() override;

private:
    GoogleLoopbackConfig config_;
    AppleDesktopAuthAdapter::BrowserLauncher launcher_;
    TokenExchange exchange_;
    std::chrono::milliseconds timeout_;
};

// The base64url S256 challenge of a PKCE verifier.
std::string pkceChallenge(const std::string& verifier);

// The fixed page the listener answers the browser with.
std::string appleCallbackPage(bool signedIn);

}  // namespace qv
