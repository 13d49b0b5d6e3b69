/*
 * Turns requests, responses and failures into single log lines with secret values masked.
 * onRequest stamps the start time into the request's extra map, and onResponse and onError read it
 * back from the request they are handed, so the interceptor keeps no state per request. The format
 * functions mask before they shorten, because a JSON text that was cut would no longer parse and
 * its fields could not be found. When one of them gives none, the line goes out without that
 * field.
 */
#include "core/network/logging_interceptor.h"

#include "core/text/ascii.h"
#include "core/text/number_text.h"

#include <string_view>
#include <vector>

namespace qv {
namespace {

using ojson = nlohmann::ordered_json;

// Gives none when the first visible character is not { or [, so a bare number or quoted string is
// handled as plain text, and also when the text starts like JSON but does not parse. The ordered
// type keeps the keys in source order.
std::optional<ojson> tryDecodeJson(const std::string& text) {
    std::size_t b = 0, e = text.size();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (b < e && space(text[b])) ++b;
    while (e > b && space(text[e - 1])) --e;
    if (b == e || (text[b] != '{' && text[b] != '[')) return std::nullopt;
    auto parsed = ojson::parse(text.begin() + static_cast<std::ptrdiff_t>(b),
                               text.begin() + static_cast<std::ptrdiff_t>(e), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string encode(const ojson& value) {
    try {
        // The replace handler puts U+FFFD in place of invalid UTF-8, where the default strict
        // handler would throw.
        return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    } catch (...) {
        return "<无法序列化: json>";
    }
}

// Empty text becomes none, so that no label appears in the log line without a value.
std::optional<std::string> finish(std::string text) {
    if (text.empty()) return std::nullopt;
    return LoggingInterceptor::truncate(text);
}

// "name=value&name=value" with no white space: the shape of a URL-encoded form. Masking a text that only
// looks like one changes nothing but the values of secret-named fields.
bool looksLikeForm(const std::string& text) {
    if (text.find('=') == std::string::npos) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const auto eq = text.find('=', start);
        // Empty segments, as in "a=1&&b=2", pass, but any other segment needs a name before its
        // '='. In "a=1&b" the second segment finds no '=', and npos >= end rejects the text.
        if (end > start && (eq == start || eq >= end)) return false;
        start = end + 1;
    }
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ') return false;
    return true;
}

std::string maskPlainText(const std::string& text) {
    return looksLikeForm(text) ? LoggingInterceptor::maskQuery(text) : text;
}

// A JSON string can itself hold a form: "password=x&a=1" comes out as "password=***&a=1".
std::string stringifyJson(const ojson& value) {
    if (value.is_object() || value.is_array()) return encode(LoggingInterceptor::sanitize(value));
    if (value.is_string()) return maskPlainText(value.get<std::string>());
    return encode(value);
}

bool wordEndsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The words of a name, lower case: "api_key", "apiKey" and "API-Key" all give "api", "key".
std::vector<std::string> wordsOf(const std::string& name) {
    std::vector<std::string> words(1);
    char previous = 0;
    for (char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        const bool upper = c >= 'A' && c <= 'Z';
        const bool previousLower = (previous >= 'a' && previous <= 'z') || (previous >= '0' && previous <= '9');
        // A new word starts at a separator or where a capital follows a lower-case letter or
        // digit. A run of capitals stays together: "APIKey" gives the single word "apikey", which
        // still ends in "key".
        if (!alnum || (upper && previousLower)) {
            if (!words.back().empty()) words.emplace_back();
        }
        if (alnum) words.back().push_back(asciiLower(c));
        previous = c;
    }
    if (words.back().empty()) words.pop_back();
    return words;
}

}  // namespace

LoggingInterceptor::LoggingInterceptor(AppLogger logger, std::function<std::int64_t()> nowMs)
    : logger_(std::move(logger)), nowMs_(std::move(nowMs)) {}

// Tests the name in two forms. Squeezed to lower-case letters and digits, "access_token" becomes
// "accesstoken" and matches a listed word anywhere inside it. "otp" has to match whole, since
// those letters also occur in words such as "hotpink". The key and code endings need the word
// borders that squeezing removes.
bool LoggingInterceptor::isSensitiveKey(const std::string& name) {
    std::string k;
    for (char c : name) {
        const char l = asciiLower(c);
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) k.push_back(l);
    }
    if (k == "otp" || k == "verificationcode") return true;
    for (const char* word : {"password", "passwd", "secret", "token", "authorization", "cookie", "credential",
                             "privatekey", "signature", "crumb"})
        if (k.find(word) != std::string::npos) return true;
    // Keys and codes as words of their own, or the end of one: "api_key", "apiKey", "apikey", "authCode",
    // "passcode"; but not "keyword" or "codec".
    for (const std::string& w : wordsOf(name))
        if (wordEndsWith(w, "key") || wordEndsWith(w, "code")) return true;
    return false;
}

// A substring search, so it works on a relative path and on an absolute address alike. The closing
// slash is part of the match: "/v1/sync/x" is omitted, "/v1/syncing" is not.
bool LoggingInterceptor::isPayloadOmitted(const std::string& path) {
    // Pairing carries the pairing code and the wrapped root key.
    return path.find("/v1/auth/") != std::string::npos || path.find("/v1/sync/") != std::string::npos ||
           path.find("/v1/pair/") != std::string::npos;
}

std::string LoggingInterceptor::maskUri(const std::string& uri) {
    const auto q = uri.find('?');
    if (q == std::string::npos) return uri;
    auto hash = uri.find('#', q);
    const std::string head = uri.substr(0, q);
    const std::string query = uri.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
    const std::string fragment = hash == std::string::npos ? "" : uri.substr(hash);
    if (query.empty()) return uri;
    return head + "?" + maskQuery(query) + fragment;
}

std::string LoggingInterceptor::maskQuery(const std::string& query) {
    std::vector<std::string> parts;
    std::vector<std::string> maskedNames;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string part = query.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        const auto eq = part.find('=');
        const std::string rawName = part.substr(0, eq);
        // The name is decoded for the test, so "%74oken" counts as "token", but it is written back
        // in its encoded form.
        if (isSensitiveKey(decodeQueryComponent(rawName))) {
            bool seen = false;
            for (const auto& n : maskedNames) seen = seen || n == rawName;
            if (seen) continue;  // all values of a sensitive name collapse into one
            maskedNames.push_back(rawName);
            parts.push_back(rawName + "=***");
        } else {
            parts.push_back(part);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back('&');
        out += parts[i];
    }
    return out;
}

std::string LoggingInterceptor::displayUri(const HttpRequest& request) {
    return maskUri(request.uri());
}

// The root is depth 0, so levels 0 to 8 are written and whatever lies deeper becomes "<deep>",
// which also bounds the recursion. A sensitive key hides its entire value, be it a string, an
// array or an object.
ojson LoggingInterceptor::sanitize(const ojson& value, int depth) {
    if (depth > 8) return "<deep>";
    if (value.is_object()) {
        ojson out = ojson::object();
        for (const auto& [key, item] : value.items())
            out[key] = isSensitiveKey(key) ? ojson("***") : sanitize(item, depth + 1);
        return out;
    }
    if (value.is_array()) {
        ojson out = ojson::array();
        for (const auto& item : value) out.push_back(sanitize(item, depth + 1));
        return out;
    }
    if (value.is_binary()) return "<" + intText(value.get_binary().size()) + " bytes>";
    return value;
}

std::string LoggingInterceptor::truncate(const std::string& text) {
    // Counted in UTF-16 code units, cut on a character boundary.
    std::size_t units = 0, cut = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Continuation bytes (10xxxxxx) belong to a character already counted; skipping them keeps
        // the cut on the first byte of a character.
        if ((c & 0xC0) == 0x80) continue;
        // Four-byte sequences are code points above U+FFFF and take two UTF-16 units. With 8191
        // ASCII characters followed by one of these, units would reach 8193, so the cut is at 8191
        // and the whole character is dropped.
        const std::size_t width = c >= 0xF0 ? 2 : 1;
        if (cut == std::string::npos && units + width > kMaxPayloadChars) cut = i;
        units += width;
    }
    if (units <= kMaxPayloadChars) return text;
    return text.substr(0, cut) + "…(已截断，原始长度 " + intText(units) + ")";
}

std::optional<std::string> LoggingInterceptor::formatText(const std::string& text) {
    if (auto parsed = tryDecodeJson(text)) return finish(stringifyJson(*parsed));
    return finish(maskPlainText(text));
}

std::optional<std::string> LoggingInterceptor::formatBody(const HttpBody& body) {
    if (std::holds_alternative<std::monostate>(body)) return std::nullopt;
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&body))
        return finish("<" + intText(bytes->size()) + " bytes>");
    if (const auto* text = std::get_if<std::string>(&body)) return formatText(*text);
    const auto& json = std::get<nlohmann::json>(body);
    if (json.is_null()) return std::nullopt;
    // Re-read in order so the log keeps the caller's key order where it can.
    return finish(stringifyJson(ojson::parse(json.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace))));
}

std::optional<std::string> LoggingInterceptor::formatResponseBody(const HttpResponse& response) {
    if (response.request.responseType == ResponseType::bytes)
        return finish("<" + intText(response.rawBody.size()) + " bytes>");
    if (response.data.is_null()) return std::nullopt;
    // The raw text is parsed again because data holds numbers with a fraction or exponent as
    // strings. This way the log shows them as numbers and keeps the server's key order.
    if (response.data.is_object() || response.data.is_array()) return formatText(response.rawBody);
    if (response.data.is_string()) return formatText(response.data.get<std::string>());
    return finish(response.data.dump());
}

std::optional<std::string> LoggingInterceptor::formatQuery(const HttpRequest& request) {
    if (request.query.empty()) return std::nullopt;
    ojson params = ojson::object();
    for (const auto& [name, value] : request.query) {
        auto it = params.find(name);
        if (it == params.end()) {
            params[name] = value;
        } else {
            // A repeated name turns its value into an array: a=1, a=2, a=3 gives
            // {"a":["1","2","3"]}. Since sanitize masks by key, the whole array of a repeated
            // secret is hidden.
            if (!it->is_array()) *it = ojson::array({*it});
            it->push_back(value);
        }
    }
    return finish(stringifyJson(params));
}

// Gives 0 when the request carries no integer start stamp, for instance if it never passed
// onRequest.
std::int64_t LoggingInterceptor::elapsed(const HttpRequest& request) const {
    auto it = request.extra.find("_quenval_started_at");
    if (it == request.extra.end() || !it->second.is_number_integer()) return 0;
    return nowMs_() - it->second.get<std::int64_t>();
}

void LoggingInterceptor::onRequest(HttpRequest& request) {
    request.extra["_quenval_started_at"] = nowMs_();
    std::string line = "→ 发起请求 | 方法=" + request.method + " | 地址=" + displayUri(request);
    if (auto q = formatQuery(request)) line += " | 参数=" + *q;
    if (isPayloadOmitted(request.path)) {
        line += " | 请求体=<已省略>";
    } else if (auto body = formatBody(request.body)) {
        line += " | 请求体=" + *body;
    }
    // The id shows only if the header is already set here, so the step that assigns ids has to run
    // before this one.
    if (auto id = request.header("X-Request-Id")) line += " | 请求ID=" + *id;
    logger_.debug(line);
}

void LoggingInterceptor::onResponse(HttpResponse& response) {
    const auto& request = response.request;
    std::string line = "← 请求成功 | 状态码=" + intText(response.statusCode) + " | 方法=" + request.method +
                       " | 地址=" + displayUri(request) + " | 耗时=" + intText(elapsed(request)) + "ms";
    if (isPayloadOmitted(request.path)) {
        line += " | 响应内容=<已省略>";
    } else if (auto body = formatResponseBody(response)) {
        line += " | 响应内容=" + *body;
    }
    logger_.info(line);
}

std::optional<HttpResponse> LoggingInterceptor::onError(HttpError& error) {
    const auto& request = error.request();
    std::string line = "✕ 请求失败 | 类型=" + std::string(memberName(error.kind())) + " | 方法=" + request.method +
                       " | 地址=" + displayUri(request) + " | 耗时=" + intText(elapsed(request)) +
                       "ms | 原因=" + error.message().value_or("未知");
    if (isPayloadOmitted(request.path)) {
        line += " | 请求体=<已省略> | 响应内容=<已省略>";
    } else {
        if (auto q = formatQuery(request)) line += " | 参数=" + *q;
        if (auto body = formatBody(request.body)) line += " | 请求体=" + *body;
        // A failure without a response, such as a refused connection, gets no response field.
        if (error.httpResponse())
            if (auto body = formatResponseBody(*error.httpResponse())) line += " | 响应内容=" + *body;
    }
    logger_.warning(line);
    return std::nullopt;
}

}  // namespace qv
