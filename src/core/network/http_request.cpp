/*
 * Turns a request's base address, path and query into the final URL, and answers header and
 * cancellation lookups. uri() passes query names and values through encodeQueryComponent, so '&'
 * or '=' inside them can't act as separators. decodeQueryComponent reverses that encoding and also
 * reads '+' as a space.
 */
#include "core/network/http_request.h"

#include "core/network/cancel_token.h"
#include "core/text/ascii.h"
#include "core/text/hex_digit.h"

#include <algorithm>

namespace qv {

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return lessIgnoringAsciiCase(a, b);
}

std::string encodeQueryComponent(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned bytes keep c >> 4 within 0 to 15, a valid index into hex; a space (0x20) becomes
    // %20.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '*') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string decodeQueryComponent(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
                   hexDigitValue(text[i + 2]) >= 0) {
            // For "%2F" this gives 2 * 16 + 15 = 47, a '/'. A '%' without two hex digits after it
            // is copied unchanged.
            out.push_back(static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string HttpRequest::uri() const {
    std::string out;
    if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) {
        out = path;
    } else {
        out = baseUrl;
        while (!out.empty() && out.back() == '/') out.pop_back();
        if (!path.empty() && path.front() != '/') out.push_back('/');
        out += path;
    }
    if (!query.empty()) {
        // The path may already carry a query: "/a?x=1" is continued with '&'.
        out.push_back(out.find('?') == std::string::npos ? '?' : '&');
        bool first = true;
        for (const auto& [name, value] : query) {
            if (!first) out.push_back('&');
            first = false;
            out += encodeQueryComponent(name);
            out.push_back('=');
            out += encodeQueryComponent(value);
        }
    }
    return out;
}

std::optional<std::string> HttpRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

bool HttpRequest::isCancelled() const {
    // A request without a token counts as not cancelled.
    return cancelToken && cancelToken->isCancelled();
}

}  // namespace qv
