#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

namespace qv {

// The name of an enum value from its names in declared order; `fallback` for a value outside them.
template <class E, class Name, std::size_t N>
constexpr Name nameInOrder(const std::array<Name, N>& names, E value, std::type_identity_t<Name> fallback) {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? names[i] : fallback;
}

}  // namespace qv
