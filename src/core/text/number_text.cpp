/*
 * Converts numbers to text and back with to_chars and from_chars, which take no notice of the
 * process locale, so the decimal mark is a point both ways. Fixed and general output share one
 * buffer helper. Strict and lenient reading of doubles share one scanner that reports the length
 * it used: the strict form wants the whole text used, the lenient one takes whatever number was
 * found. Two further functions undo a decimal comma, one within a single number token, one across
 * a whole JSON text.
 */
#include "core/text/number_text.h"

#include "core/text/ascii.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qv {

namespace {

std::string doubleCharsText(double value, std::chars_format format, int precision) {
    // Fixed notation of the largest double with 60 decimals stays below 400 characters.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (result.ec != std::errc()) return {};
    return std::string(buffer, result.ptr);
}

// Reads a number at the start of `text` ('+' allowed, which from_chars refuses); the length read, 0 for none.
std::size_t readLeadingDouble(std::string_view text, double& out) {
    std::size_t i = 0;
    bool negative = false;
    // The sign is taken off here and put back at the end, so it also reaches infinity and zero:
    // "-1e999" gives -inf.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // A second sign is no number ("+-1"), though from_chars would take the minus.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0;
    double value = 0;
    const char* begin = text.data() + i;
    const auto result = std::from_chars(begin, text.data() + text.size(), value, std::chars_format::general);
    if (result.ptr == begin) return 0;
    // from_chars leaves `value` at 0 in this case but still moves ptr past the number, so the text
    // counts as read and only the value has to be chosen.
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: infinity or zero, as the C library reads it.
        const std::string_view token(begin, static_cast<std::size_t>(result.ptr - begin));
        const auto e = token.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < token.size() && token[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    out = negative ? -value : value;
    // Counted from the start of `text`, sign included: "+1e3" gives 4, which parseDouble compares
    // with the full size.
    return static_cast<std::size_t>(result.ptr - text.data());
}

}  // namespace

std::string fixedText(double value, int decimals) {
    // The upper bound keeps the buffer large enough: a sign, 309 integer digits, a point and 60
    // decimals make 371 characters.
    return doubleCharsText(value, std::chars_format::fixed, std::clamp(decimals, 0, 60));
}

std::string generalText(double value, int significant) {
    return doubleCharsText(value, std::chars_format::general, std::clamp(significant, 1, 60));
}

std::string shortestText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<double> parseDouble(std::string_view text) {
    double value = 0;
    const std::size_t used = readLeadingDouble(text, value);
    if (used == 0 || used != text.size()) return std::nullopt;
    return value;
}

double leadingDouble(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isAsciiSpace(text[i])) ++i;
    double value = 0;
    return readLeadingDouble(text.substr(i), value) == 0 ? 0.0 : value;
}

std::optional<long long> parseInt64(std::string_view text) {
    long long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string jsonNumberTokenText(std::string_view token) {
    std::string out(token);
    // Anything but digits, signs and the exponent mark is the lexer's stand-in for the point.
    for (char& c : out)
        if (!isAsciiDigit(c) && c != '-' && c != '+' && c != 'e' && c != 'E') c = '.';
    return out;
}

// Copies the text piece by piece and swaps a comma for a point only where a whole number of that
// form stands. `open` tells a member's value from an array element, since [1,5] is two valid
// elements.
std::optional<std::string> repairDecimalCommaJson(std::string_view text) {
    std::string out;
    std::vector<char> open;  // '{' or '[' for each container around the current place
    bool valuePlace = false;  // just after a member's colon
    bool mended = false;
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto digitsFrom = [&](std::size_t k) {
        while (k < n && isAsciiDigit(text[k])) ++k;
        return k;
    };
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. That step can overshoot an unterminated string, hence the min with n.
            std::size_t k = i + 1;
            while (k < n && text[k] != '"') k += text[k] == '\\' ? 2 : 1;
            k = std::min(k + 1, n);
            out.append(text.substr(i, k - i));
            i = k;
            valuePlace = false;
            continue;
        }
        if (isAsciiSpace(c)) {
            out += c;
            ++i;
            continue;
        }
        if (valuePlace && !open.empty() && open.back() == '{' && (c == '-' || isAsciiDigit(c))) {
            const std::size_t intEnd = digitsFrom(c == '-' ? i + 1 : i);
            // At least one digit is needed before the comma and one right after it. A valid next
            // member would start with a quote, or a blank before it, never with a digit.
            if (intEnd > i + (c == '-' ? 1u : 0u) && intEnd + 1 < n && text[intEnd] == ',' &&
                isAsciiDigit(text[intEnd + 1])) {
                std::size_t end = digitsFrom(intEnd + 1);
                // The exponent joins the number only when it has digits; otherwise `end` stays
                // before the "e" and the check below turns the number down.
                if (end < n && (text[end] == 'e' || text[end] == 'E')) {
                    std::size_t k = end + 1;
                    if (k < n && (text[k] == '+' || text[k] == '-')) ++k;
                    const std::size_t expEnd = digitsFrom(k);
                    if (expEnd > k) end = expEnd;
                }
                std::size_t next = end;
                while (next < n && isAsciiSpace(text[next])) ++next;
                // Only a number that ends its member is mended. In {"a":1,5 "b"} a quote follows,
                // so the text is copied unchanged.
                if (next < n && (text[next] == ',' || text[next] == '}')) {
                    out.append(text.substr(i, intEnd - i));
                    out += '.';
                    out.append(text.substr(intEnd + 1, end - intEnd - 1));
                    i = end;
                    valuePlace = false;
                    mended = true;
                    continue;
                }
            }
        }
        if (c == '{' || c == '[') {
            open.push_back(c);
        } else if ((c == '}' || c == ']') && !open.empty()) {
            open.pop_back();
        }
        // Any other character clears the flag, so the tail of a number is never taken for a new
        // one: in {"a":1.5,0} the "5,0" is left alone.
        valuePlace = c == ':';
        out += c;
        ++i;
    }
    if (!mended) return std::nullopt;
    return out;
}

}  // namespace qv
