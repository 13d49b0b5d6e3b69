#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

// Number <-> text in the one form our files, protocols and databases use (a point, no grouping),
// whatever the process locale says, which any library may change at any time.

namespace qv {

// Decimal digits of an integer, with a minus sign when negative.
template <std::integral T>
    requires(!std::same_as<T, bool>)
std::string intText(T value) {
    char buffer[48];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// `decimals` digits after the point, rounded from the exact binary value (the C library's fixed form);
// "nan", "inf" or "-inf" when not finite.
std::string fixedText(double value, int decimals);
// At most `significant` significant digits, with an exponent where the C library's general form has one.
std::string generalText(double value, int significant);
// The shortest text that reads back as the same double.
std::string shortestText(double value);

// The whole text as a double (optional sign, digits, point, exponent, "inf"/"nan"); nothing otherwise.
std::optional<double> parseDouble(std::string_view text);
// Leading white space skipped, the longest number at the start read, 0 when there is none: the C library's
// lenient reading, without its locale.
double leadingDouble(std::string_view text);
// The whole text as a decimal integer with an optional minus sign; nothing when it does not fit.
std::optional<long long> parseInt64(std::string_view text);

// A JSON number token as the JSON reader hands it over: its lexer swaps the point for the locale's
// decimal mark, which must not reach what is kept or written.
std::string jsonNumberTokenText(std::string_view token);

// Stored JSON written while number tokens carried a decimal comma: `"limitAmount":250000,0` becomes
// `"limitAmount":250000.0`. Only a number in an object member's value place that goes on with a comma
// and digits is mended, which no valid JSON holds there; nothing when there was nothing to mend.
std::optional<std::string> repairDecimalCommaJson(std::string_view text);

}  // namespace qv
