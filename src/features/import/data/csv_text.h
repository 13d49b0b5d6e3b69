#pragma once

#include <string_view>

// Digit checks the CSV parser and its row reader share.
namespace qv::csv_text {

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

inline bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

// digits, optionally "." and digits.
inline bool isPlainNumber(std::string_view s) {
    const std::size_t dot = s.find('.');
    if (dot == std::string_view::npos) return allDigits(s);
    return allDigits(s.substr(0, dot)) && allDigits(s.substr(dot + 1));
}

}  // namespace qv::csv_text
