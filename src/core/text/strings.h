#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text helpers for UTF-8 std::string that behave as the same operations on UTF-16 text would: order
// and length by UTF-16 code units, trimming of Unicode white space, and full Unicode case mapping
// (ICU root locale, so "ß" upper-cases to "SS" and "İ" lower-cases to "i̇"). Invalid UTF-8 bytes
// count as U+FFFD each.

namespace qv {

// <0, 0, >0 as a is before, equal to or after b in UTF-16 code-unit order. This differs from byte
// (and code point) order only where a character beyond U+FFFF meets one in U+E000..U+FFFF: the
// surrogate pair (D800..DBFF) sorts before the latter.
int compareUtf16(std::string_view a, std::string_view b);

// Ordering for sorted containers and std::sort.
struct Utf16Less {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return compareUtf16(a, b) < 0; }
};

// Number of UTF-16 code units of the text.
size_t utf16Length(std::string_view text);

// The longest prefix of at most `maxUnits` UTF-16 code units. A character beyond U+FFFF that would be
// cut in half is left out whole, so the result never holds half a surrogate pair.
std::string utf16Prefix(std::string_view text, size_t maxUnits);

// Unicode white space as trimming sees it: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool isTrimmableWhitespace(char32_t c);

// Without leading and/or trailing white space. The *View forms point into their argument.
std::string_view trimView(std::string_view text);
std::string_view trimLeftView(std::string_view text);
std::string_view trimRightView(std::string_view text);
inline std::string trim(std::string_view text) {
    return std::string(trimView(text));
}
inline std::string trimLeft(std::string_view text) {
    return std::string(trimLeftView(text));
}
inline std::string trimRight(std::string_view text) {
    return std::string(trimRightView(text));
}
// True when the text is empty or only white space.
inline bool isBlank(std::string_view text) {
    return trimView(text).empty();
}

std::string toLowerCase(std::string_view text);
std::string toUpperCase(std::string_view text);

}  // namespace qv
