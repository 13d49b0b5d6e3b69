#pragma once

#include <charconv>
#include <cstddef>
#include <string>

namespace qv {

// `value` zero-padded to at least `width` characters, a minus sign counted in them: printf's "%0*lld".
inline void appendZeroPadded(std::string& out, long long value, std::size_t width) {
    char digits[24];
    const bool negative = value < 0;
    // Unsigned, so that the most negative value has a magnitude too.
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    const auto length = static_cast<std::size_t>(end - digits) + (negative ? 1 : 0);
    if (negative) out.push_back('-');
    if (length < width) out.append(width - length, '0');
    out.append(digits, end);
}

}  // namespace qv
