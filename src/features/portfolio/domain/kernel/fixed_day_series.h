#pragma once

// Per-day decimals held as 64-bit integers at one scale, and the products the valuation makes of
// them: its inner loop over a position's days reads a close and a rate as plain integers, resolved
// once per asset or currency pair for the whole range of days, and multiplies and rounds them on
// 128 bits. A day whose value is missing or does not fit the form is marked, and the exact decimal
// path values it.

#include <cstdint>
#include <vector>

#include "features/portfolio/domain/kernel/kernel_decimal.h"

namespace qv {

class Decimal;

struct FixedDaySeries {
    // A day's state: no value (a missing quote or rate), the value in `values`, or a value the
    // caller must take from the exact path (too long for the form, or needing a diagnostic).
    enum State : std::uint8_t { absent = 0, ready = 1, exact = 2 };

    std::int64_t firstDay = 0;  // epoch day of index 0
    std::int32_t scale = 0;     // values[i] × 10^-scale
    std::vector<std::int64_t> values;
    std::vector<std::uint8_t> states;

    std::size_t size() const { return states.size(); }
    // The day's value as unscaled at `scale`, false when it is not ready or the day is not held.
    bool at(std::int64_t epochDay, std::int64_t& out) const {
        const std::int64_t i = epochDay - firstDay;
        if (i < 0 || static_cast<std::uint64_t>(i) >= states.size() || states[static_cast<std::size_t>(i)] != ready)
            return false;
        out = values[static_cast<std::size_t>(i)];
        return true;
    }
};

// The series of per-day values (null for a day without one) at the scale that holds most of them on
// 64 bits: each day's value is held exactly, or the day is marked exact.
FixedDaySeries makeFixedDaySeries(std::int64_t firstDay, const std::vector<const Decimal*>& values);

// The exact product a × b, false when it leaves 127 bits.
[[gnu::always_inline]] inline bool multiplyWide(__int128 a, std::int64_t b, __int128& out) {
    constexpr __int128 kLow = INT64_MIN;
    constexpr __int128 kHigh = INT64_MAX;
    if (a >= kLow && a <= kHigh) {
        out = static_cast<__int128>(static_cast<std::int64_t>(a)) * b;  // below 2^126
        return true;
    }
    return !__builtin_mul_overflow(a, static_cast<__int128>(b), &out) && out != kernel_detail::kInt128Min;
}

// normalizeKernelDecimal(a × b × 10^-scale) as the unscaled integer at 12 places (what
// KernelScaleSum::align gives for it); the most negative 128-bit integer when a step does not fit.
[[gnu::always_inline]] inline __int128 productAtKernelScale(__int128 a, std::int64_t b, std::int64_t scale) {
    __int128 x;
    if (!multiplyWide(a, b, x)) return kernel_detail::kInt128Min;
    return normalizedAtKernelScale(x, scale);
}

}  // namespace qv
