#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv {

// The failure of every sync, snapshot and pairing request: the server's code (or "http_error",
// "network_error"), its message, the HTTP status and the Retry-After wait, when there were any.
class SyncGatewayException : public std::runtime_error {
public:
    SyncGatewayException(std::string code, std::string message, std::optional<int> statusCode = std::nullopt,
                         std::optional<std::int64_t> retryAfterSeconds = std::nullopt);

    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }
    std::optional<int> statusCode() const { return statusCode_; }
    std::optional<std::int64_t> retryAfterSeconds() const { return retryAfterSeconds_; }

    // "SyncGatewayException(code): message"; also what what() returns.
    std::string toString() const { return what(); }

private:
    std::string code_;
    std::string message_;
    std::optional<int> statusCode_;
    std::optional<std::int64_t> retryAfterSeconds_;
};

}  // namespace qv
