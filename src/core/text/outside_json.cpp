/*
 * Guards the JSON parser with a depth count over the raw text. The count is a plain loop, so even
 * extreme nesting costs no call stack, and it runs before any document is built. The throwing
 * reader goes through the optional one and turns its reason into an exception.
 */
#include "core/text/outside_json.h"

#include "core/text/number_text.h"

#include <nlohmann/json.hpp>

namespace qv {

int jsonNestingDepth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char ch : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                inString = false;
            continue;
        }
        switch (ch) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                // Ends the scan at the first bracket too many: with a limit of 128, the 129th
                // level returns 129.
                if (deepest > limit) return limit + 1;
            }
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;  // unbalanced text is the parser's to refuse
            break;
        default:
            break;
        }
    }
    return deepest;
}

std::optional<nlohmann::ordered_json> tryParseOutsideJson(std::string_view text, std::string* error, int maxDepth) {
    if (jsonNestingDepth(text, maxDepth) > maxDepth) {
        if (error) *error = "nested deeper than " + intText(maxDepth) + " levels";
        return std::nullopt;
    }
    try {
        return nlohmann::ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::ordered_json::exception& e) {
        if (error) *error = e.what();
    }
    return std::nullopt;
}

nlohmann::ordered_json parseOutsideJson(std::string_view text, std::string_view what, int maxDepth) {
    std::string error;
    auto parsed = tryParseOutsideJson(text, &error, maxDepth);
    if (!parsed) throw OutsideJsonError(std::string(what) + ": " + error);
    return std::move(*parsed);
}

}  // namespace qv
