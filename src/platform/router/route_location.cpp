/*
 * Turns location text into a path and query and back again. Parsing splits on the separators first
 * and decodes afterwards, so an escaped "&" or "=" stays inside its query value. The path keeps
 * its escapes, which leaves an escaped slash within one segment until the caller decodes that
 * segment. Writing out encodes the query again but copies the path unchanged.
 */
#include "platform/router/route_location.h"

namespace qv {
namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Gives 0 to 15 for a hex digit of either case and -1 for any other character, which the decoder
// takes as a malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string encodeQueryComponent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes are read as unsigned so that those from 0x80 up give a table index of 0 to 15 when
    // shifted: "é" is C3 A9 and becomes "%C3%A9". A literal "+" becomes "%2B", which keeps it
    // apart from a space.
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::string decodeUriComponent(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text, so a trailing "%" or "%4" is copied as it stands.
        // For "%41" the byte is 4 * 16 + 1 = 65, "A".
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

RouteLocation RouteLocation::parse(std::string_view text) {
    RouteLocation location;
    // The fragment is cut before the query is looked for, so a "?" behind the "#" does not start
    // one.
    if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    std::string_view rawPath = text;
    std::string_view rawQuery;
    if (const auto q = text.find('?'); q != std::string_view::npos) {
        rawPath = text.substr(0, q);
        rawQuery = text.substr(q + 1);
    }
    std::string path = "/";
    // Only non-empty segments are appended, so "reports//allocation/" becomes
    // "/reports/allocation" and an empty text stays "/".
    for (std::size_t i = 0; i < rawPath.size();) {
        const auto next = rawPath.find('/', i);
        const auto segment = rawPath.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i);
        if (!segment.empty()) {
            if (path.size() > 1) path.push_back('/');
            path.append(segment);
        }
        if (next == std::string_view::npos) break;
        i = next + 1;
    }
    location.path = std::move(path);
    for (std::size_t i = 0; i < rawQuery.size();) {
        const auto next = rawQuery.find('&', i);
        const auto pair = rawQuery.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            const auto name = pair.substr(0, eq);
            // A name without "=" gets an empty value, so "a" and "a=" read the same; only the
            // first "=" splits, so "a=b=c" gives "b=c".
            const auto value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            location.query.emplace_back(decodeUriComponent(name, true), decodeUriComponent(value, true));
        }
        if (next == std::string_view::npos) break;
        i = next + 1;
    }
    return location;
}

std::string RouteLocation::toString() const {
    std::string out = path;
    char separator = '?';
    for (const auto& [name, value] : query) {
        out.push_back(separator);
        separator = '&';
        out += encodeQueryComponent(name);
        out.push_back('=');
        out += encodeQueryComponent(value);
    }
    return out;
}

std::optional<std::string> RouteLocation::queryValue(std::string_view name) const {
    for (const auto& [n, v] : query)
        if (n == name) return v;
    return std::nullopt;
}

std::vector<std::string> RouteLocation::segments() const {
    std::vector<std::string> out;
    // Starts behind the leading slash that the path is required to have; for "/" the loop never
    // runs.
    std::size_t i = 1;
    while (i < path.size()) {
        auto next = path.find('/', i);
        if (next == std::string::npos) next = path.size();
        out.emplace_back(path.substr(i, next - i));
        i = next + 1;
    }
    return out;
}

}  // namespace qv
