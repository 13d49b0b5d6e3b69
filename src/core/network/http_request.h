#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

class CancelToken;

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

using HttpHeaders = std::map<std::string, std::string, CaseInsensitiveLess>;

// What a request carries: nothing, JSON, text or raw bytes.
using HttpBody = std::variant<std::monostate, nlohmann::json, std::string, std::vector<std::uint8_t>>;

// How the response body is decoded.
enum class ResponseType { json, plain, bytes };

struct HttpRequest {
    std::string method = "GET";
    // Relative to the base address, or an absolute http(s) address.
    std::string path;
    std::string baseUrl;
    std::vector<std::pair<std::string, std::string>> query;
    HttpHeaders headers;
    HttpBody body;
    // Values the steps keep per request ("auth_retried", "ro_attempt", …).
    std::map<std::string, nlohmann::json> extra;
    std::shared_ptr<CancelToken> cancelToken;
    ResponseType responseType = ResponseType::json;
    // Told the bytes sent so far and the body's size whenever more of the body went out.
    std::function<void(std::int64_t sent, std::int64_t total)> onSendProgress;

    // The full address: base + path + encoded query.
    std::string uri() const;
    std::optional<std::string> header(const std::string& name) const;
    bool isCancelled() const;
};

struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    std::string rawBody;
    // The decoded body: JSON for JSON responses, a string for other text, null when empty or bytes.
    // In JSON, numbers with a fraction or exponent arrive as their source text (parseExactJson).
    nlohmann::json data;
    HttpRequest request;
};

// Percent-encodes a query name or value (unreserved characters stay).
std::string encodeQueryComponent(const std::string& text);
std::string decodeQueryComponent(const std::string& text);

}  // namespace qv
