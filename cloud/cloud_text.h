#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

// Text helpers of the service that never follow the process locale: integers in plain digits, and
// ASCII classes and case for protocol text (names, cursors, tokens), whatever a library set.

namespace qv::cloud {

template <std::integral T>
    requires(!std::same_as<T, bool>)
std::string intText(T value) {
    char buffer[48];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

constexpr bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool isAsciiAlnum(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace qv::cloud
