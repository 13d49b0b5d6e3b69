#pragma once

#include "core/error/http_client_error.h"
#include "core/network/http_request.h"

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace qv {

// connect bounds the connection; send and receive the silence while sending or receiving; total the
// whole request from its start, however steadily a server trickles bytes (zero: no bound).
struct HttpTimeouts {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds send{20000};
    std::chrono::milliseconds receive{20000};
    std::chrono::milliseconds total{0};
};

// The largest response body a transport accepts; a larger one fails the request.
inline constexpr std::size_t kDefaultMaxResponseBodyBytes = 64u * 1024u * 1024u;

// What came back on the wire, before any status check or decoding.
struct RawHttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    std::string body;
};

// A failure below HTTP: no connection, a time-out, a bad certificate, a cancelled transfer.
class HttpTransportError : public std::runtime_error {
public:
    HttpTransportError(HttpErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    HttpErrorKind kind() const { return kind_; }

private:
    HttpErrorKind kind_;
};

// Sends one request and blocks until its response or failure. Implementations must be safe to
// call from several threads at once.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Throws HttpTransportError.
    virtual RawHttpResponse send(const HttpRequest& request, const std::string& url, const HttpTimeouts& timeouts) = 0;
};

}  // namespace qv
