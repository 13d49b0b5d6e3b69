/*
 * Declares the account API as an interface, AuthGateway, with its HTTP implementation AuthApi,
 * plus the inputs and the exception they share. AuthRepository holds only the interface, so
 * another gateway can take the place of the HTTP one. Failures reach it as AuthException, whose
 * code and optional status decide whether the session must end.
 */
#pragma once

#include "features/sync/session/auth_session.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

// A forward declaration is enough, as the client is held only through a shared_ptr here.
class HttpClient;

// Every failure of an auth request or of a sign-in.
class AuthException : public std::runtime_error {
public:
    // Leave statusCode empty for failures found locally; a 400 or 401 given here makes the
    // exception end the session.
    AuthException(std::string code, std::string message, std::optional<int> statusCode = std::nullopt);

    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }
    std::optional<int> statusCode() const { return statusCode_; }
    // Errors after which the session cannot go on.
    bool isSessionInvalidation() const;

private:
    std::string code_;
    std::string message_;
    std::optional<int> statusCode_;
};

// Sent with each sign-in. The nonce comes from storage and the rest from the device info provider.
struct AuthDeviceInput {
    std::string nonce;
    std::string platform = "macos";
    std::string name{};
    std::optional<std::string> osVersion{};
    std::optional<std::string> appVersion{};

    std::string toJsonText() const;
};

// Which fields are set depends on the flow: the desktop one fills authorizationCode and
// redirectUri, the native one identityToken. The nonce must be the one the flow itself returned,
// not the device's.
struct AppleLoginInput {
    std::string nonce;
    std::optional<std::string> identityToken;
    std::optional<std::string> authorizationCode;
    std::optional<std::string> redirectUri;
};

// An implementation should report failures as AuthException: the repository ends a session on a
// refresh failure only for that type, and treats others as temporary.
class AuthGateway {
public:
    virtual ~AuthGateway() = default;
    virtual AuthSession loginWithGoogle(const AuthDeviceInput& device, const std::string& identityToken) = 0;
    virtual AuthSession loginWithApple(const AuthDeviceInput& device, const AppleLoginInput& apple) = 0;
    virtual AuthSession loginWithAccount(const std::string& account, const AuthDeviceInput& device,
                                         const std::string& password) = 0;
    // Returns a complete new session that replaces the stored one, refresh token included.
    virtual AuthSession refresh(const std::string& refreshToken) = 0;
    virtual void logout(const std::string& accessToken) = 0;
    virtual std::vector<AuthDevice> listDevices() = 0;
    virtual void revokeDevice(const std::string& deviceId) = 0;
    virtual void deleteAccount(const std::string& confirmation) = 0;
};

// Blocking: call from a worker thread. Failures of the HTTP client leave as AuthException.
class AuthApi : public AuthGateway {
public:
    explicit AuthApi(std::shared_ptr<HttpClient> client, std::function<AuthTime()> now = authNow);

    AuthSession loginWithGoogle(const AuthDeviceInput& device, const std::string& identityToken) override;
    AuthSession loginWithApple(const AuthDeviceInput& device, const AppleLoginInput& apple) override;
    AuthSession loginWithAccount(const std::string& account, const AuthDeviceInput& device,
                                 const std::string& password) override;
    AuthSession refresh(const std::string& refreshToken) override;
    void logout(const std::string& accessToken) override;
    std::vector<AuthDevice> listDevices() override;
    void revokeDevice(const std::string& deviceId) override;
    void deleteAccount(const std::string& confirmation) override;

private:
    std::shared_ptr<HttpClient> client_;
    // Replaceable clock, so the time given to fromJson can be controlled.
    std::function<AuthTime()> now_;
};

// " (path: message; …)" of an error object's validation issues, or empty.
std::string authValidationSuffix(const std::string& errorObjectJson);

}  // namespace qv
