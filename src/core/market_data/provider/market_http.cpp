/*
 * Builds the HTTP client a provider talks through, and supplies the time-out test and URL encoders
 * used around it. Both encoders run the same byte loop and differ only in how they write a blank.
 */
#include "core/market_data/provider/market_http.h"

#include "core/domain/one_of.h"
#include "core/network/curl_http_transport.h"
#include "core/network/http_client.h"
#include "core/network/http_error.h"

#include <chrono>

namespace qv {
namespace {

// Explicit ASCII ranges keep the answer independent of the locale, unlike isalnum.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Works byte by byte, so a UTF-8 character gives one escape per byte: 茅 becomes %E8%8C%85. The
// bytes are read as unsigned because a negative char would index outside the hex table.
std::string percentEncode(const std::string& text, bool blankAsPlus) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ' && blankAsPlus) {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace

std::shared_ptr<HttpClient> createMarketHttp(MarketHttpOptions options) {
    using namespace std::chrono_literals;
    HttpClientOptions client;
    // In order: connect, send, receive, total.
    client.timeouts = options.timeouts.value_or(HttpTimeouts{20s, 20s, 30s, 60s});
    client.maxRetryAfter = options.maxRetryAfter;
    client.defaultHeaders = {{"User-Agent", kMarketUserAgent}};
    auto transport = options.transport ? options.transport : std::make_shared<CurlHttpTransport>();
    return std::make_shared<HttpClient>(std::move(client), std::move(transport));
}

bool isTimeout(const HttpError& error) {
    using K = HttpErrorKind;
    // An overrun of the total deadline is also reported as receiveTimeout, so it counts here.
    return isOneOf(error.kind(), K::connectionTimeout, K::sendTimeout, K::receiveTimeout);
}

// Dots pass unchanged, so "." and ".." still come out as dot segments; a caller must refuse them
// before building a path.
std::string encodePathSegment(const std::string& text) {
    return percentEncode(text, false);
}

std::string encodeFormComponent(const std::string& text) {
    return percentEncode(text, true);
}

}  // namespace qv
