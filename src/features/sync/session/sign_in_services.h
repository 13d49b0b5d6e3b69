#pragma once

#include "features/sync/session/apple_desktop_auth_adapter.h"

#include <memory>
#include <string>

namespace qv {

class HttpClient;

// Opens an address in the user's browser. Tests put a stub in its place.
class SystemBrowser {
public:
    virtual ~SystemBrowser() = default;
    // Whether the browser could be asked to open it. Callable from any thread.
    virtual bool open(const std::string& url) = 0;
};

// The desktop's default browser.
std::shared_ptr<SystemBrowser> desktopSystemBrowser();
AppleDesktopAuthAdapter::BrowserLauncher launcherOf(std::shared_ptr<SystemBrowser> browser);

// Redeems a Google authorization code: a form POST to the configured token address through a client of its
// own, so the cloud session's bearer token never goes with it. Failures leave as AuthException, without the
// response body (it may hold tokens).
GoogleLoopbackAuthAdapter::TokenExchange googleTokenExchange(std::shared_ptr<HttpClient> plainClient);

// Asks the cloud service for the state, client id and redirect address of a desktop Apple sign-in answered
// on `port`.
AppleDesktopAuthAdapter::BridgeRequest appleBridgeRequest(std::shared_ptr<HttpClient> cloudClient);

// A client without base address or interceptors, for the outside identity services.
std::shared_ptr<HttpClient> plainIdentityHttpClient();

}  // namespace qv
