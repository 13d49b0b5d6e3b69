#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// A place in the application: a path and its query, as pages navigate by them ("/reports/allocation?group=class").
struct RouteLocation {
    // Always starts with "/"; no trailing "/" except for the root. Kept percent-encoded.
    std::string path = "/";
    // Decoded names and values, in the order they were given.
    std::vector<std::pair<std::string, std::string>> query;

    // Lenient reading: a missing leading "/" is added, a fragment is dropped, doubled and trailing
    // slashes are collapsed.
    static RouteLocation parse(std::string_view text);
    // The path, then "?" and the query encoded as a URI query ("a=b&c=d") when there is one.
    std::string toString() const;

    // The first value of a query name.
    std::optional<std::string> queryValue(std::string_view name) const;
    // The path split at "/", each segment still encoded; empty for "/".
    std::vector<std::string> segments() const;

    bool operator==(const RouteLocation&) const = default;
};

// Percent-encoding of one query name or value: unreserved characters stay, a space becomes "+",
// everything else is %XX of its UTF-8 bytes.
std::string encodeQueryComponent(std::string_view text);
// Reverses %XX escapes (and "+" when `plusIsSpace`); a malformed escape is kept as it stands.
std::string decodeUriComponent(std::string_view text, bool plusIsSpace);

}  // namespace qv
