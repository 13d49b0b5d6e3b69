#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

namespace qv {

// The entry of an enum value in a table in declared order (a name, a colour); `fallback` for a value outside it.
template <class E, class T, std::size_t N>
constexpr T lookupByEnum(const std::array<T, N>& table, E value, std::type_identity_t<T> fallback) {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? table[i] : fallback;
}

}  // namespace qv
