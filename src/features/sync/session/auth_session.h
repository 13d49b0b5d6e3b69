#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace qv {

// Times of the cloud session, UTC, to the microsecond.
using AuthTime = std::chrono::sys_time<std::chrono::microseconds>;

struct AuthUser {
    std::string id;
    std::optional<std::string> email;
    bool emailVerified = false;

    static AuthUser fromJson(const nlohmann::json& value);
    nlohmann::ordered_json toJson() const;
    bool operator==(const AuthUser&) const = default;
};

struct AuthWorkspace {
    std::string id;
    std::string name;
    std::string role;

    static AuthWorkspace fromJson(const nlohmann::json& value);
    nlohmann::ordered_json toJson() const;
    bool operator==(const AuthWorkspace&) const = default;
};

struct AuthDevice {
    std::string id;
    std::string platform;
    std::string name;
    std::optional<std::string> osVersion;
    std::optional<std::string> appVersion;
    std::optional<AuthTime> createdAt;
    std::optional<AuthTime> lastSeenAt;
    std::optional<AuthTime> revokedAt;
    bool current = false;

    static AuthDevice fromJson(const nlohmann::json& value);
    nlohmann::ordered_json toJson() const;
    bool operator==(const AuthDevice&) const = default;
};

struct AuthSession {
    std::string accessToken;
    std::string refreshToken;
    AuthTime expiresAt{};
    AuthUser user;
    AuthWorkspace workspace;
    AuthDevice device;

    bool isValid() const;
    bool isExpired(AuthTime now) const { return expiresAt <= now; }

    // The body of a login or refresh answer; `now` is when it was received. Never fails.
    static AuthSession fromJson(const nlohmann::json& body, AuthTime now);
    // The form kept on the machine.
    nlohmann::ordered_json toJson() const;
    // None when either token is missing; an unreadable expiry reads as `now`, so the session gets refreshed.
    static std::optional<AuthSession> fromStoredJson(const nlohmann::json& stored, AuthTime now);
    bool operator==(const AuthSession&) const = default;
};

// YYYY-MM-DDTHH:MM:SS.mmm[uuu]Z
std::string authTimeText(AuthTime time);
// An ISO-8601 date-time; a text without offset is local time. None for anything else.
std::optional<AuthTime> parseAuthTime(const nlohmann::json& value);

AuthTime authNow();

}  // namespace qv
