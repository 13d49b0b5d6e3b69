/*
 * Connects the sign-in adapters to the outside world: the user's browser, Google's token address
 * and the cloud service's Apple bridge. The factories return closures or shared objects that own
 * the browser or client handed to them, so an adapter can hold one for as long as it needs. Both
 * network closures turn request failures into AuthException, which leaves their callers one
 * failure type to handle.
 */
#include "features/sync/session/sign_in_services.h"

#include "core/network/curl_http_transport.h"
#include "core/network/http_client.h"
#include "core/network/http_error.h"
#include "core/text/number_text.h"
#include "features/sync/session/auth_api.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QThread>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace qv {
namespace {

class DesktopSystemBrowser final : public SystemBrowser {
public:
    bool open(const std::string& url) override {
        const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
        if (!address.isValid() || (address.scheme() != "https" && address.scheme() != "http")) return false;
        auto* app = QCoreApplication::instance();
        if (!app) return false;
        if (QThread::currentThread() == app->thread()) return QDesktopServices::openUrl(address);
        bool opened = false;
        // This thread waits while the application's thread opens the address, so the captured
        // references stay valid. The direct call above is needed because a blocking queued call to
        // one's own thread deadlocks.
        QMetaObject::invokeMethod(
            app, [&] { opened = QDesktopServices::openUrl(address); }, Qt::BlockingQueuedConnection);
        return opened;
    }
};

// Gives a copy of the body's "error" member, which must itself be an object:
// {"error":"invalid_grant"} yields none.
std::optional<nlohmann::json> signInErrorObjectOf(const HttpError& error) {
    const auto& response = error.httpResponse();
    if (!response || !response->data.is_object()) return std::nullopt;
    const auto it = response->data.find("error");
    if (it == response->data.end() || !it->is_object()) return std::nullopt;
    return *it;
}

std::string signInStringOr(const nlohmann::json& object, const char* key, std::string fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

}  // namespace

std::shared_ptr<SystemBrowser> desktopSystemBrowser() { return std::make_shared<DesktopSystemBrowser>(); }

AppleDesktopAuthAdapter::BrowserLauncher launcherOf(std::shared_ptr<SystemBrowser> browser) {
    // The closure shares ownership of the browser; with a null one it returns false.
    return [browser = std::move(browser)](const std::string& url) { return browser && browser->open(url); };
}

std::shared_ptr<HttpClient> plainIdentityHttpClient() {
    HttpClientOptions options;
    return std::make_shared<HttpClient>(options, std::make_shared<CurlHttpTransport>());
}

GoogleLoopbackAuthAdapter::TokenExchange googleTokenExchange(std::shared_ptr<HttpClient> plainClient) {
    return [client = std::move(plainClient)](const std::string& url, const std::string& form) -> std::string {
        HttpRequest request;
        request.method = "POST";
        // The full address serves as the path, so the client passed in must have no base address.
        request.path = url;
        request.headers["Content-Type"] = "application/x-www-form-urlencoded";
        request.headers["Accept"] = "application/json";
        request.body = form;
        request.responseType = ResponseType::plain;
        try {
            return client->fetch(std::move(request)).rawBody;
        } catch (const HttpError& e) {
            // A 4xx answer means the code was refused: 400 gives identity_invalid with status 400,
            // while 503 or no response at all gives network_error.
            const auto& response = e.httpResponse();
            if (response && response->statusCode >= 400 && response->statusCode < 500)
                throw AuthException("identity_invalid", "Google sign-in failed.", response->statusCode);
            throw AuthException("network_error", "Google sign-in failed.");
        } catch (const AuthException&) {
            // Passed on unchanged; the catch-all below would replace its code with network_error.
            throw;
        } catch (...) {
            throw AuthException("network_error", "Google sign-in failed.");
        }
    };
}

AppleDesktopAuthAdapter::BridgeRequest appleBridgeRequest(std::shared_ptr<HttpClient> cloudClient) {
    return [client = std::move(cloudClient)](int port) {
        nlohmann::json body;
        try {
            body = client->get("/v1/auth/apple/bridge", {{"port", intText(port)}}).data;
        } catch (const HttpError& e) {
            // Code and message fall back separately, so a service message survives even when its
            // code is not text.
            const auto object = signInErrorObjectOf(e).value_or(nlohmann::json::object());
            throw AuthException(signInStringOr(object, "code", "network_error"),
                                signInStringOr(object, "message", "Apple desktop sign-in is not available."));
        } catch (...) {
            throw AuthException("network_error", "Apple desktop sign-in is not available.");
        }
        // An answer that is not an object reads as three empty strings instead of throwing.
        if (!body.is_object()) body = nlohmann::json::object();
        return AppleBridgeInfo{signInStringOr(body, "state", ""), signInStringOr(body, "clientId", ""),
                               signInStringOr(body, "redirectUri", "")};
    };
}

}  // namespace qv
