#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// What went wrong, as far as the user is told. Never stored.
enum class FailureKind : std::uint8_t {
    network,
    timeout,
    unauthorized,
    forbidden,
    notFound,
    server,
    request,
    cancelled,
    parse,
    database,
    unknown,
};

const std::array<FailureKind, 11>& allFailureKinds();
std::string_view memberName(FailureKind kind);
std::string toString(FailureKind kind);  // "FailureKind.notFound"
// The catalog key of the kind's localized message ("failureNetwork" ... "failureUnknown").
std::string_view messageKey(FailureKind kind);

// A typed error that reaches the user: a kind, a message and the HTTP status when there was one.
class Failure : public std::exception {
public:
    Failure(FailureKind kind, std::string message, std::optional<int> statusCode = std::nullopt);

    FailureKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const std::optional<int>& statusCode() const { return statusCode_; }

    // "Failure(FailureKind.unauthorized (401)): Unauthorized"
    std::string toString() const;
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const Failure& a, const Failure& b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_ && a.statusCode_ == b.statusCode_;
    }

private:
    FailureKind kind_;
    std::string message_;
    std::optional<int> statusCode_;
    std::string text_;
};

class HttpClientError;

// Maps an error of the HTTP client to the failure the user sees.
Failure mapHttpClientException(const HttpClientError& error);

// Any thrown error to a failure: a Failure unchanged, an HTTP client error by its kind and status,
// anything else `unknown` with the error's own text.
Failure mapErrorToFailure(const std::exception& error);
Failure mapErrorToFailure(std::exception_ptr error);

}  // namespace qv
