#pragma once

#include "core/error/http_client_error.h"
#include "core/network/http_request.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace qv {

// A client error with the request that failed and the full response, if one arrived.
class HttpError : public HttpClientError {
public:
    HttpError(HttpErrorKind kind, std::optional<std::string> message, HttpRequest request,
              std::optional<HttpResponse> response = std::nullopt, std::exception_ptr cause = nullptr);

    const HttpRequest& request() const { return request_; }
    HttpRequest& request() { return request_; }
    const std::optional<HttpResponse>& httpResponse() const { return httpResponse_; }

    // "HttpError [badResponse]: <message>"; never holds the address or headers.
    std::string toString() const;

    // The text of the underlying error, or none.
    std::optional<std::string> causeText() const;
    bool causeIsFormatError() const;

private:
    HttpRequest request_;
    std::optional<HttpResponse> httpResponse_;
};

// Malformed data in a response body.
class HttpFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The message of a connection error, from its reason.
std::string connectionErrorMessage(const std::string& reason);

}  // namespace qv
