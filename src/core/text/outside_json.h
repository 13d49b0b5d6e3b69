#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

// JSON that comes from elsewhere (other devices' payloads, stored metadata texts, imports, servers) nests at
// most this deep. Deeper documents are refused before parsing, so that nothing recursive walks them.
inline constexpr int kMaxOutsideJsonDepth = 128;

// Outside JSON that could not be read; the message says why.
class OutsideJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The deepest nesting of arrays and objects in the text (brackets inside strings do not count). Stops counting
// once `limit` is exceeded and returns limit + 1.
int jsonNestingDepth(std::string_view text, int limit = kMaxOutsideJsonDepth);

// The document, or nothing when the text is not one valid JSON document or nests too deep; `error`, when
// given, receives the reason.
std::optional<nlohmann::ordered_json> tryParseOutsideJson(std::string_view text, std::string* error = nullptr,
                                                          int maxDepth = kMaxOutsideJsonDepth);
// The same, raising OutsideJsonError whose message begins with `what`.
nlohmann::ordered_json parseOutsideJson(std::string_view text, std::string_view what,
                                        int maxDepth = kMaxOutsideJsonDepth);

}  // namespace qv
