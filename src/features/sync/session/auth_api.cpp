/*
 * Sends the cloud account requests over HTTP and turns the replies into sessions and device lists.
 * A call builds its request with authRequest and passes it to authFetch; replies that carry data
 * then go through fromJson. authFetch is also where client errors become AuthException: the
 * server's error object supplies the code and message, and the HTTP status comes along when there
 * was a response. AuthRepository reads that exception to decide whether a session survives, so
 * changing the mapping changes when users are signed out.
 */
#include "features/sync/session/auth_api.h"

#include "core/error/http_client_error.h"
#include "core/network/http_client.h"
#include "core/network/http_error.h"
#include "core/text/ascii.h"
#include "features/sync/session/percent_encoding.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>

namespace qv {
namespace {

using nlohmann::json;

// Anything but an object becomes {}, so callers can use find() and value() without a type check;
// value() throws on a non-object.
json authObject(const json& value) { return value.is_object() ? value : json::object(); }

// Parses without exceptions: an HTML error page, for example, comes back discarded and becomes {},
// and the failure then keeps its status but gets the default code.
json authObjectFromText(const std::string& text) {
    json parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? json::object() : authObject(parsed);
}

// Two issues, email/required and name/too long, give " (email: required; name: too long)". An
// issue whose path or message is missing or not a string is skipped, and if none is left the
// suffix is empty, without bare parentheses.
std::string suffixOf(const json& error) {
    auto details = error.find("details");
    if (details == error.end() || !details->is_object()) return {};
    auto issues = details->find("issues");
    if (issues == details->end() || !issues->is_array() || issues->empty()) return {};
    std::string parts;
    for (const json& issue : *issues) {
        if (!issue.is_object()) continue;
        auto path = issue.find("path");
        auto message = issue.find("message");
        if (path == issue.end() || message == issue.end() || !path->is_string() || !message->is_string()) continue;
        if (!parts.empty()) parts += "; ";
        parts += path->get<std::string>() + ": " + message->get<std::string>();
    }
    return parts.empty() ? std::string() : " (" + parts + ")";
}

// Message order: the server's text, then the client error's own, then the fixed sentence; the
// issue suffix is added to whichever won. The code stays "network_error" unless the server sent a
// string code, so a bare 500 page carries that code together with status 500.
AuthException mapAuthFailure(const HttpClientError& failure, const json& body, std::optional<int> status) {
    json error = authObject(authObject(body).value("error", json()));
    std::string code = "network_error";
    if (auto it = error.find("code"); it != error.end() && it->is_string()) code = it->get<std::string>();
    std::string message = "Authentication failed.";
    if (auto it = error.find("message"); it != error.end() && it->is_string()) {
        message = it->get<std::string>();
    } else if (failure.message()) {
        message = *failure.message();
    }
    return AuthException(std::move(code), message + suffixOf(error), status);
}

// HttpError is also accepted as an HttpClientError by mapAuthFailure, so its handler has to stand
// first; behind the general one it would not be reached and the raw body would not be parsed.
HttpResponse authFetch(HttpClient& client, HttpRequest request) {
    try {
        return client.fetch(std::move(request));
    } catch (const HttpError& e) {
        const auto& response = e.httpResponse();
        // Without a response there is neither body nor status, so the result is "network_error"
        // with no status. isSessionInvalidation() is false for that, which lets a session outlive
        // an offline period.
        if (!response) throw mapAuthFailure(e, json(), std::nullopt);
        throw mapAuthFailure(e, authObjectFromText(response->rawBody), response->statusCode);
    } catch (const HttpClientError& e) {
        const auto& response = e.response();
        throw mapAuthFailure(e, response ? response->body : json(),
                             response ? std::optional<int>(response->statusCode) : std::nullopt);
    }
}

HttpRequest authRequest(std::string method, std::string path, std::optional<json> body = std::nullopt) {
    HttpRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    if (body) request.body = std::move(*body);
    return request;
}

// Goes through toJsonText so the rule for leaving out empty versions lives in one place.
json deviceJson(const AuthDeviceInput& device) { return json::parse(device.toJsonText()); }

// The listed marks are those encodeURIComponent also leaves unescaped. A slash is not among them,
// since one in an id would split the path segment.
std::string encodeSegment(const std::string& text) {
    return percentEncoded(text, "-_.!~*'()");
}

}  // namespace

// The base class is initialised first and still reads code and message; only afterwards are they
// moved into the fields. what() holds both, as in "AuthException(token_expired): Expired".
AuthException::AuthException(std::string code, std::string message, std::optional<int> statusCode)
    : std::runtime_error("AuthException(" + code + "): " + message),
      code_(std::move(code)),
      message_(std::move(message)),
      statusCode_(statusCode) {}

// Either the code or the status is enough: "device_revoked" counts with status 403, and a 400 or
// 401 counts whatever its code. A 500 with "network_error", or the locally thrown "cancelled" and
// "invalid_response" without a status, do not, so the stored session is kept.
bool AuthException::isSessionInvalidation() const {
    return code_ == "unauthorized" || code_ == "token_expired" || code_ == "refresh_reused" ||
           code_ == "device_revoked" || code_ == "identity_invalid" || statusCode_ == 400 || statusCode_ == 401;
}

std::string AuthDeviceInput::toJsonText() const {
    // ordered_json keeps the keys in the order written here. That holds for this text only;
    // deviceJson parses it into plain json, which sorts keys.
    nlohmann::ordered_json o;
    o["nonce"] = nonce;
    o["platform"] = "macos";
    o["name"] = name;
    // Unset and empty versions are treated alike: the key is left out, not sent as null or "".
    if (osVersion && !osVersion->empty()) o["osVersion"] = *osVersion;
    if (appVersion && !appVersion->empty()) o["appVersion"] = *appVersion;
    return o.dump();
}

std::string authValidationSuffix(const std::string& errorObjectJson) {
    return suffixOf(authObjectFromText(errorObjectJson));
}

// The default argument covers an omitted clock; this check covers an empty std::function, which
// would throw bad_function_call when a login reads the time.
AuthApi::AuthApi(std::shared_ptr<HttpClient> client, std::function<AuthTime()> now)
    : client_(std::move(client)), now_(now ? std::move(now) : std::function<AuthTime()>(authNow)) {}

AuthSession AuthApi::loginWithGoogle(const AuthDeviceInput& device, const std::string& identityToken) {
    auto response = authFetch(*client_, authRequest("POST", "/v1/auth/google",
                                                    json{{"identityToken", identityToken}, {"device", deviceJson(device)}}));
    // The clock is read after the reply has arrived, so the time handed to fromJson does not
    // include the wait for the server.
    return AuthSession::fromJson(response.data, now_());
}

AuthSession AuthApi::loginWithApple(const AuthDeviceInput& device, const AppleLoginInput& apple) {
    // Built key by key so that credentials the sign-in did not produce are absent from the
    // request, not null. The nonce and device are sent in either case.
    json body = json::object();
    if (apple.identityToken) body["identityToken"] = *apple.identityToken;
    if (apple.authorizationCode) body["authorizationCode"] = *apple.authorizationCode;
    if (apple.redirectUri) body["redirectUri"] = *apple.redirectUri;
    body["nonce"] = apple.nonce;
    body["device"] = deviceJson(device);
    auto response = authFetch(*client_, authRequest("POST", "/v1/auth/apple", body));
    return AuthSession::fromJson(response.data, now_());
}

AuthSession AuthApi::loginWithAccount(const std::string& account, const AuthDeviceInput& device,
                                      const std::string& password) {
    auto response = authFetch(*client_, authRequest("POST", "/v1/auth/account",
                                                    json{{"account", account},
                                                         {"password", password},
                                                         {"device", deviceJson(device)}}));
    return AuthSession::fromJson(response.data, now_());
}

AuthSession AuthApi::refresh(const std::string& refreshToken) {
    auto response =
        authFetch(*client_, authRequest("POST", "/v1/auth/refresh", json{{"refreshToken", refreshToken}}));
    return AuthSession::fromJson(response.data, now_());
}

void AuthApi::logout(const std::string& accessToken) {
    // The caller passes the token explicitly because this request may run after the local session
    // was cleared.
    auto request = authRequest("POST", "/v1/auth/logout");
    // The keychain token is already gone, so the bearer step would send none.
    if (!accessToken.empty()) request.headers["Authorization"] = "Bearer " + accessToken;
    try {
        authFetch(*client_, std::move(request));
    } catch (const AuthException& e) {
        // A 401 means the server no longer accepts the token, so there is nothing left to log out.
        // An empty status also differs from 401, so a network failure is still thrown.
        if (e.statusCode() != 401) throw;
    }
}

std::vector<AuthDevice> AuthApi::listDevices() {
    auto response = authFetch(*client_, authRequest("GET", "/v1/devices"));
    std::vector<AuthDevice> devices;
    // A named copy, because the iterator below points into it and must not outlive it.
    const json body = authObject(response.data);
    auto list = body.find("devices");
    // A reply without a "devices" array gives an empty list, not an error; request failures have
    // already been thrown by authFetch.
    if (list == body.end() || !list->is_array()) return devices;
    for (const json& element : *list)
        if (element.is_object()) devices.push_back(AuthDevice::fromJson(element));
    return devices;
}

void AuthApi::revokeDevice(const std::string& deviceId) {
    authFetch(*client_, authRequest("POST", "/v1/devices/" + encodeSegment(deviceId) + "/revoke"));
}

void AuthApi::deleteAccount(const std::string& confirmation) {
    authFetch(*client_, authRequest("DELETE", "/v1/me", json{{"confirm", confirmation}}));
}

}  // namespace qv
