#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Arrays and objects nest at most this deep in what the exact reader accepts. Nothing a service
// sends needs more, and everything that walks a document (copies, writing, comparison) recurses.
inline constexpr int kMaxExactJsonDepth = 256;

// Parses JSON text without letting a number pass through `double`: a number with a fraction or an
// exponent, and an integer too large for 64 bits, is kept as its source text in a JSON string, so
// that a Decimal is read from exactly what was sent ("0.1" stays "0.1"). Integers that fit stay
// numbers. Nothing (std::nullopt) when the text is not one valid JSON document or nests deeper than
// kMaxExactJsonDepth.
std::optional<nlohmann::json> parseExactJson(std::string_view text);

// What becomes of a number with a fraction or an exponent.
enum class ExactJsonFractions {
    asText,     // its source text, as above
    truncated,  // the integer its text truncates to (toward zero), for fields that hold whole numbers; its
                // source text when that integer does not fit 64 bits
    tagged,     // its source text as a JSON binary value, so that a reader can still tell it from a string
};
// Why a text was refused.
struct ExactJsonFailure {
    bool tooDeep = false;      // valid so far, but nested deeper than kMaxExactJsonDepth
    bool textTooLong = false;  // a string or key longer than ExactJsonLimits::maxTextBytes
    std::string path;          // with textTooLong: where, as "activities[3].notes" (a key: its object's path)
    std::string reason;        // the parser's message, which may quote the text
};
// Bounds beyond the nesting depth; zero means none.
struct ExactJsonLimits {
    std::size_t maxTextBytes = 0;  // of one string value or key, in UTF-8 bytes
};
std::optional<nlohmann::json> parseExactJson(std::string_view text, ExactJsonFractions fractions,
                                             ExactJsonFailure* failure = nullptr, ExactJsonLimits limits = {});

// The integer a JSON number's text truncates to, computed from the text; none beyond 64 bits.
std::optional<std::int64_t> truncateJsonNumberText(std::string_view text);

}  // namespace qv
