#pragma once

#include "features/sync/session/auth_repository.h"

#include <chrono>
#include <functional>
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

// The fixed page the listener answers the browser with.
std::string appleCallbackPage(bool signedIn);

}  // namespace qv
