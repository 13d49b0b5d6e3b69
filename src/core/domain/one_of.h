#pragma once

namespace qv {

// True when `value` equals one of `members`: a closed set of cases read as one line.
template <class T, class... M>
constexpr bool isOneOf(const T& value, const M&... members) {
    return ((value == members) || ...);
}

}  // namespace qv
