#pragma once

// Per-day decimals held as 64-bit integers at one scale, and the products the valuation makes of
// them: its inner loop over a position's days reads a close and a rate as plain integers, resolved
// once per asset or currency pair for the whole range of days, and multiplies and rounds them on
// 128 bits. A day whose value is missing or does not fit the form is marked, and the exact decimal
// path values it.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/kernel_decimal.h"

namespace qv {

class Decimal;

struct FixedDaySeries {
    // A day's state: no value (a missing quote or rate), the value in `values`, or a value the
    // caller must take from the exact path (too long for the form, or needing a diagnostic).
    enum State : std::uint8_t { absent = 0, ready = 1, exact = 2 };

    // The value of a day that is not ready: no ready value is the most negative 64-bit integer, so a
    // loop over days reads one array.
    static constexpr std::int64_t kNotReady = INT64_MIN;

    std::int64_t firstDay = 0;  // epoch day of index 0
    std::int32_t scale = 0;     // values[i] × 10^-scale
    std::vector<std::int64_t> values;  // kNotReady where the state is not ready
    std::vector<std::uint8_t> states;
    bool nonNegative = false;  // no ready value is below 0 (rates): a loop can leave their sign out
    std::int64_t maxReady = 0;  // the largest ready value (0 without one): bounds a loop's products up front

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

// The same series made from runs of days that share a value, for callers that know their runs (a
// quote held over the days up to the next, a rate over a weekend): each value is looked at once per
// run, and nothing is kept of it. Days of no run are absent.
class FixedDaySeriesBuilder {
public:
    FixedDaySeriesBuilder(std::int64_t firstDay, std::size_t days);
    // Days [first, end) hold the value; runs do not overlap, and end is at most the series' days.
    // Inline: a series of quotes adds a run per quote.
    [[gnu::always_inline]] void add(std::size_t first, std::size_t end, const Decimal& value) {
        if (first >= end) return;
        if (used_ == capacity_) [[unlikely]]
            grow(used_ + 1);
        __int128 u;
        const bool usable = value.unscaled128(u) && u <= INT64_MAX && u >= -INT64_MAX;
        runs_[used_++] = Run{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end),
                             usable ? static_cast<std::int64_t>(u) : 0, value.scale(), usable};
    }
    void reserve(std::size_t runs) {
        if (runs > capacity_) grow(runs);
    }
    FixedDaySeries build();

private:
    // A value as u × 10^-scale with |u| <= INT64_MAX (when usable).
    // Trivial, so that reserving runs does not clear them.
    struct Run {
        std::uint32_t first;
        std::uint32_t end;
        std::int64_t u;
        std::int32_t scale;
        bool usable;
    };
    // The most places each run's value takes within 64 bits (for runs of several scales).
    std::int32_t bestScale(std::vector<std::int32_t>& widest) const;

    // Out of line: the runs are mostly reserved up front.
    void grow(std::size_t runs);

    FixedDaySeries out_;
    std::unique_ptr<Run[]> runs_;  // the first used_ of capacity_ added
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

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

// Division by 10^k (k = 1..19) of integers below 2^63, as a multiplication by a reciprocal of 64
// bits: exact for every such dividend (the reciprocal is 2^(63+l) / 10^k rounded up, 10^k <= 2^l).
struct PowerQuotient {
    std::uint64_t power = 1;
    std::uint64_t half = 0;
    std::uint64_t reciprocal = 0;
    unsigned shift = 0;  // l - 1

    // False unless k is 1..19.
    static bool of(std::int64_t k, PowerQuotient& out) {
        if (k < 1 || k > 19) return false;
        const auto power = static_cast<std::uint64_t>(kernel_detail::kPow10[static_cast<std::size_t>(k)]);
        const unsigned l = 64 - static_cast<unsigned>(__builtin_clzll(power - 1));
        const unsigned __int128 top = static_cast<unsigned __int128>(1) << (63 + l);
        const unsigned __int128 reciprocal = (top + power - 1) / power;
        if ((reciprocal >> 64) != 0) return false;
        out.power = power;
        out.half = power >> 1;
        out.reciprocal = static_cast<std::uint64_t>(reciprocal);
        out.shift = l - 1;
        return true;
    }
    // n / 10^k for n below 2^63.
    [[gnu::always_inline]] std::uint64_t operator()(std::uint64_t n) const {
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * reciprocal) >> 64) >> shift;
    }
};

// productAtKernelScale for one scale, with the division it needs worked out once: a loop over days
// multiplies by a new rate or close each day at the same scale. A product of 12 places or more
// whose rounded value fits 64 bits is rounded in registers; others take the general path.
class KernelRounding {
public:
    KernelRounding() = default;
    explicit KernelRounding(std::int64_t scale) : scale_(scale) {
        const std::int64_t drop = scale - kKernelScale;
        if (drop >= 1 && drop <= 19) {
            const std::size_t k = static_cast<std::size_t>(drop);
            divisor_ = kernel_detail::powerDivisor(k);
            power_ = static_cast<std::uint64_t>(kernel_detail::kPow10[k]);
            inRegisters_ = true;
        } else if (drop <= 0 && drop >= -18) {
            // Nothing to round: the product is padded to 12 places, and dust is what stays at or
            // below 10^-8, that is 10^4 at 12 places.
            power_ = static_cast<std::uint64_t>(kernel_detail::kPow10[static_cast<std::size_t>(-drop)]);
            padded_ = true;
        }
    }

    [[gnu::always_inline]] __int128 operator()(__int128 a, std::int64_t b) const {
        if (!inRegisters_) [[unlikely]] {
            if (!padded_) return productAtKernelScale(a, b, scale_);
            __int128 x;
            if (!multiplyWide(a, b, x) || __builtin_mul_overflow(x, static_cast<__int128>(power_), &x) ||
                x == kernel_detail::kInt128Min)
                return kernel_detail::kInt128Min;
            return x >= -10'000 && x <= 10'000 ? 0 : x;
        }
        // The magnitude of the product on two words, and its sign apart.
        const auto signA = static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) >> 127);
        const auto ua = static_cast<unsigned __int128>(a);
        const unsigned __int128 ma = signA != 0 ? -ua : ua;
        const std::uint64_t mb = b < 0 ? 0 - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b);
        const bool negative = (signA != 0) != (b < 0);
        const auto aLow = static_cast<std::uint64_t>(ma);
        const auto aHigh = static_cast<std::uint64_t>(ma >> 64);
        unsigned __int128 m = static_cast<unsigned __int128>(aLow) * mb;
        if (aHigh != 0) [[unlikely]] {
            const unsigned __int128 upper = static_cast<unsigned __int128>(aHigh) * mb;
            if ((upper >> 64) != 0) return kernel_detail::kInt128Min;
            const unsigned __int128 high = (m >> 64) + static_cast<std::uint64_t>(upper);
            if ((high >> 63) != 0) return kernel_detail::kInt128Min;  // 2^127 and more
            m = (high << 64) | static_cast<std::uint64_t>(m);
        } else if ((m >> 127) != 0) {
            return kernel_detail::kInt128Min;
        }
        return roundMagnitude(m, negative);
    }

    // Whether the product is rounded in registers (the form roundMagnitude is for).
    bool roundsInRegisters() const { return inRegisters_; }
    // The rounded product of the form that rounds in registers, given by its magnitude (below 2^127)
    // and its sign: a loop whose first factor stays works its magnitude out once.
    [[gnu::always_inline]] __int128 roundMagnitude(unsigned __int128 m, bool negative) const {
        // Half the even divisor added first rounds half away from zero; below 2^128 as m < 2^127.
        const unsigned __int128 biased = m + (power_ >> 1);
        const auto high = static_cast<std::uint64_t>(biased >> 64);
        if (high >= power_) [[unlikely]] {
            const __int128 x = negative ? -static_cast<__int128>(m) : static_cast<__int128>(m);
            return normalizedAtKernelScale(x, scale_);
        }
        // The quotient fits one word: one step of the division, on the dividend shifted as the divisor.
        const auto low = static_cast<std::uint64_t>(biased);
        const int s = divisor_.shift;
        const std::uint64_t u1 = s == 0 ? high : (high << s) | (low >> (64 - s));
        const std::uint64_t u0 = low << s;
        std::uint64_t rem;
        const std::uint64_t q = kernel_detail::divideByReciprocal(u1, u0, divisor_, rem);
        // Dust: at most 10^-8, that is 10^4 at 12 places.
        if (q <= 10'000) return 0;
        const auto magnitude = static_cast<__int128>(q);
        return negative ? -magnitude : magnitude;
    }

private:
    std::int64_t scale_ = kKernelScale;
    kernel_detail::PowerDivisor divisor_;
    std::uint64_t power_ = 1;
    bool inRegisters_ = false;
    bool padded_ = false;  // 12 places or fewer
};

}  // namespace qv
