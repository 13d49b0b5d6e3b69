#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

// The ways an HTTP request of the cloud client can fail. Non-2xx statuses are `badResponse`.
enum class HttpErrorKind : std::uint8_t {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    cancel,
    connectionError,
    unknown,
};

std::string_view memberName(HttpErrorKind kind);  // "badResponse", as the network log prints it

// The response that came with an error, if any: its status and its decoded body.
struct HttpErrorResponse {
    int statusCode = 0;
    nlohmann::json body;  // null when there was none or it was not JSON
};

// An error of the HTTP client: its kind, an optional message, the response if one arrived and
// the underlying error if one caused it. The client may derive from it to carry its request.
class HttpClientError : public std::runtime_error {
public:
    HttpClientError(HttpErrorKind kind, std::optional<std::string> message,
                    std::optional<HttpErrorResponse> response = std::nullopt, std::exception_ptr cause = nullptr);

    HttpErrorKind kind() const { return kind_; }
    const std::optional<std::string>& message() const { return message_; }
    const std::optional<HttpErrorResponse>& response() const { return response_; }
    std::optional<int> statusCode() const {
        return response_ ? std::optional<int>(response_->statusCode) : std::nullopt;
    }
    const std::exception_ptr& cause() const { return cause_; }

private:
    HttpErrorKind kind_;
    std::optional<std::string> message_;
    std::optional<HttpErrorResponse> response_;
    std::exception_ptr cause_;
};

}  // namespace qv
