#pragma once

// What must hold for any input of the exact JSON reader. Shared by the libFuzzer target (built with
// QV_FUZZ) and the deterministic test that runs the same checks over deep and mutated inputs.

#include "core/text/exact_json.h"
#include "core/text/outside_json.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace qv::fuzz {

// The first broken rule for this input, or the empty text when all hold.
inline std::string exactJsonViolation(std::string_view text) {
    const int depth = jsonNestingDepth(text, kMaxExactJsonDepth);
    for (const auto fractions : {ExactJsonFractions::asText, ExactJsonFractions::truncated}) {
        ExactJsonFailure failure;
        const auto doc = parseExactJson(text, fractions, &failure);
        if (!doc) {
            if (failure.tooDeep && depth <= kMaxExactJsonDepth) return "refused as too deep within the limit";
            if (failure.reason.empty()) return "a refusal without its reason";
            continue;
        }
        if (depth > kMaxExactJsonDepth) return "accepted a document nested deeper than the limit";
        // Written out and read again, the document stays the same: no number went through double.
        std::string written;
        try {
            written = doc->dump();
        } catch (const nlohmann::json::exception& e) {
            return std::string("an accepted document cannot be written: ") + e.what();
        }
        const auto again = parseExactJson(written);
        if (!again) return "an accepted document does not read back";
        if (*again != *doc) return "an accepted document reads back changed";
    }
    return {};
}

}  // namespace qv::fuzz
