#pragma once

#include "core/network/http_transport.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class HttpClient;
class HttpError;

// The browser identity every market-data request presents.
inline constexpr const char* kMarketUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 "
    "Safari/537.36";

// What tests replace: the time-outs (short ones instead of 20/30/60 s), the wire and the longest pause a
// Retry-After may ask for.
struct MarketHttpOptions {
    std::optional<HttpTimeouts> timeouts;
    std::shared_ptr<HttpTransport> transport;  // empty: libcurl, TLS verification on
    std::chrono::milliseconds maxRetryAfter{60000};
};

// One provider's own client: 20 s connect, 20 s send and 30 s receive time-outs, 60 s for a whole
// request, no base address, only the User-Agent header, no retry. Statuses outside 200…299 fail with
// the status attached. After a 429 or 503 with Retry-After, requests to that host fail at once with
// that status until the pause is over (at most `maxRetryAfter`), so the registry fails over to the
// next provider and its breaker counts them.
std::shared_ptr<HttpClient> createMarketHttp(MarketHttpOptions options = {});

// True for the connect, send and receive time-outs of the client.
bool isTimeout(const HttpError& error);

// Percent-encodes one path segment: only A-Z a-z 0-9 - . _ ~ stay as they are.
std::string encodePathSegment(const std::string& text);
// Form-encodes a value, strictly: a blank becomes "+", everything outside A-Z a-z 0-9 - . _ ~ is
// percent-encoded (so "&", "=", "/", "," and "+" never reach the server as themselves).
std::string encodeFormComponent(const std::string& text);

}  // namespace qv
