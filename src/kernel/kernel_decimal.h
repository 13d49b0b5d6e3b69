#pragma once

// The kernel's decimal rules: quotients to a fixed number of places, normalisation with dust, the
// stored form at 8 places.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/money/decimal.h"

namespace qv {

// Magnitudes at or below it count as zero: 0.00000001.
const Decimal& dustThreshold();
// Magnitudes above it (10^20) are refused by normalisation.
const Decimal& maxKernelMagnitude();
// Exchange rates below it (10^-20) are refused by normalisation.
const Decimal& minFxRate();

inline constexpr int kKernelScale = 12;
inline constexpr int kStoredScale = 8;
inline constexpr int kInverseRateScale = 18;

// The quotient at no more than `scale` places. A quotient whose expansion ends is exact and is
// rounded half away from zero only when it needs more places; one whose expansion does not end is
// cut after `scale` places (2 / 3 gives 0.666666666666). A divisor of zero gives 0.
Decimal divideDecimal(const Decimal& numerator, const Decimal& denominator, int scale = kKernelScale);

// Rounded half away from zero to `scale` places when it has more (never padded); any magnitude at
// or below the dust threshold becomes 0.
Decimal normalizeKernelDecimal(const Decimal& value, int scale = kKernelScale);

// normalizeKernelDecimal(a * b, scale), without a Decimal in between when both are held inline.
Decimal multiplyNormalized(const Decimal& a, const Decimal& b, int scale = kKernelScale);

// A decimal as unscaled × 10^-scale on 128 bits, not reduced: the working form of exact fast paths,
// which fall back to Decimal arithmetic when a step would leave 127 bits.
struct UnscaledDecimal {
    __int128 unscaled = 0;
    std::int32_t scale = 0;

    // False for a value held big.
    static bool of(const Decimal& d, UnscaledDecimal& out) {
        out.scale = d.scale();
        return d.unscaled128(out.unscaled);
    }
    Decimal toDecimal() const { return Decimal::fromUnscaled128(unscaled, scale); }
};

// The exact product; false when it leaves 127 bits (or the scale its 32). Inline: the valuation
// multiplies several times per position and day.
inline bool multiplyUnscaled(const UnscaledDecimal& a, const UnscaledDecimal& b, UnscaledDecimal& out);
// normalizeKernelDecimal in place: rounded half away from zero to `scale` places when it has more, dust
// to zero.
void normalizeUnscaled(UnscaledDecimal& value, int scale = kKernelScale);

// normalizeUnscaled of u × 10^-scale (|u| < 2^127) and then the unscaled integer of the result at 12
// places (KernelScaleSum::align), returned in registers: the most negative 128-bit integer when the
// result does not fit.
__int128 normalizedAtKernelScale(__int128 u, std::int64_t scale);

// An exact running sum of decimals: a 128-bit integer at the largest scale added so far, handed over
// to Decimal arithmetic once a value is held big or the integer would overflow. value() is exactly what
// adding the same values as Decimals gives.
class DecimalSum {
public:
    void add(const Decimal& d) {
        __int128 u;
        if (!wide_ && d.unscaled128(u) && addInline(u, d.scale())) return;
        addWide(d);
    }
    void add(const UnscaledDecimal& d) {
        if (!wide_ && addInline(d.unscaled, d.scale)) return;
        addWide(d.toDecimal());
    }
    Decimal value() const;
    bool isZero() const { return wide_ ? wideSum_.isZero() : sum_ == 0; }

private:
    bool addInline(__int128 u, std::int32_t scale);
    void addWide(const Decimal& d);

    __int128 sum_ = 0;
    std::int32_t scale_ = 0;
    bool wide_ = false;
    Decimal wideSum_;
};

// An exact running sum on one 128-bit integer at the kernel's 12 places, for the valuation's many
// small sums: adding a value already at 12 places is one integer addition, and the sum is a quarter
// the size of a DecimalSum. Values of more places, and additions that would leave 127 bits, are
// summed aside as a DecimalSum. value() is exactly what adding the same values as Decimals gives.
class KernelScaleSum {
public:
    // The unscaled integer of a value at 12 places, when it has no more places and fits.
    static bool align(const UnscaledDecimal& d, __int128& out);
    void addAligned(__int128 u);
    void add(const UnscaledDecimal& d) {
        __int128 u;
        if (align(d, u))
            addAligned(u);
        else
            spill().add(d);
    }
    void add(const Decimal& d) {
        UnscaledDecimal u;
        if (UnscaledDecimal::of(d, u))
            add(u);
        else
            spill().add(d);
    }
    Decimal value() const;
    // The sum at 12 places, when nothing was summed aside.
    bool inlineSum(__int128& out) const {
        out = sum_;
        return !spill_;
    }

private:
    DecimalSum& spill();
    // Out of line: loops add through addAligned, and this case is rare.
    [[gnu::noinline]] void addAside(__int128 u);

    __int128 sum_ = 0;
    std::unique_ptr<DecimalSum> spill_;
};

namespace kernel_detail {
inline constexpr auto kPow10 = [] {
    std::array<unsigned __int128, 39> t{};  // 10^0 .. 10^38
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
}();
inline constexpr __int128 kInt128Min = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);

// Division by a power of ten below 2^64 through a precomputed reciprocal (a multiplication and a few
// corrections per 64-bit step): a hardware division of 128 bits costs several times as much, and the
// valuation divides once per position and day whenever a rate moves.
struct PowerDivisor {
    std::uint64_t d = 0;  // the power shifted left until its top bit is set
    std::uint64_t v = 0;  // floor((2^128 - 1) / d) - 2^64
    int shift = 0;
};
// The divisor of 10^k, k <= 19.
const PowerDivisor& powerDivisor(std::size_t k);

// (u1:u0) / d for a normalised d and u1 < d: the quotient, and the remainder in `r`.
[[gnu::always_inline]] inline std::uint64_t divideByReciprocal(std::uint64_t u1, std::uint64_t u0,
                                                               const PowerDivisor& t, std::uint64_t& r) {
    unsigned __int128 q = static_cast<unsigned __int128>(t.v) * u1;
    q += (static_cast<unsigned __int128>(u1) << 64) | u0;
    auto q1 = static_cast<std::uint64_t>(q >> 64) + 1;
    const auto q0 = static_cast<std::uint64_t>(q);
    std::uint64_t rem = u0 - q1 * t.d;
    // The first correction goes either way about as often as not: without a branch to mispredict.
    const std::uint64_t back = 0 - static_cast<std::uint64_t>(rem > q0);
    q1 += back;
    rem += back & t.d;
    if (rem >= t.d) [[unlikely]] {
        ++q1;
        rem -= t.d;
    }
    r = rem;
    return q1;
}
}  // namespace kernel_detail

inline bool DecimalSum::addInline(__int128 u, std::int32_t scale) {
    if (u == 0) return true;
    if (sum_ == 0) {
        sum_ = u;
        scale_ = scale;
        return true;
    }
    __int128 a = sum_;
    __int128 b = u;
    std::int32_t s = scale_;
    if (scale != scale_) {
        const std::int64_t diff = static_cast<std::int64_t>(scale) - scale_;
        const std::int64_t k = diff > 0 ? diff : -diff;
        if (k > 38) return false;
        const auto p = static_cast<__int128>(kernel_detail::kPow10[static_cast<std::size_t>(k)]);
        if (diff > 0) {
            if (__builtin_mul_overflow(a, p, &a)) return false;
            s = scale;
        } else if (__builtin_mul_overflow(b, p, &b)) {
            return false;
        }
    }
    __int128 r;
    if (__builtin_add_overflow(a, b, &r) || r == kernel_detail::kInt128Min) return false;
    sum_ = r;
    scale_ = s;
    return true;
}

[[gnu::always_inline]] inline bool KernelScaleSum::align(const UnscaledDecimal& d, __int128& out) {
    if (d.scale == kKernelScale) {
        out = d.unscaled;
        return true;
    }
    if (d.scale > kKernelScale || d.scale < kKernelScale - 38) return false;
    const auto p = static_cast<__int128>(kernel_detail::kPow10[static_cast<std::size_t>(kKernelScale - d.scale)]);
    return !__builtin_mul_overflow(d.unscaled, p, &out) && out != kernel_detail::kInt128Min;
}

[[gnu::always_inline]] inline void KernelScaleSum::addAligned(__int128 u) {
    __int128 r;
    if (!__builtin_add_overflow(sum_, u, &r) && r != kernel_detail::kInt128Min) [[likely]] {
        sum_ = r;
        return;
    }
    addAside(u);
}

[[gnu::always_inline]] inline bool multiplyUnscaled(const UnscaledDecimal& a, const UnscaledDecimal& b,
                                                   UnscaledDecimal& out) {
    constexpr __int128 kLow = INT64_MIN;
    constexpr __int128 kHigh = INT64_MAX;
    const std::int64_t s = static_cast<std::int64_t>(a.scale) + b.scale;
    if (s != static_cast<std::int32_t>(s)) return false;
    __int128 p;
    if (a.unscaled >= kLow && a.unscaled <= kHigh && b.unscaled >= kLow && b.unscaled <= kHigh)
        p = static_cast<__int128>(static_cast<std::int64_t>(a.unscaled)) * static_cast<std::int64_t>(b.unscaled);
    else if (__builtin_mul_overflow(a.unscaled, b.unscaled, &p) || p == kernel_detail::kInt128Min)
        return false;
    out.unscaled = p;
    out.scale = static_cast<std::int32_t>(s);
    return true;
}

// The form in which derived values are stored: normalised at 8 places.
inline Decimal roundStored(const Decimal& value) {
    return normalizeKernelDecimal(value, kStoredScale);
}

// The value normalised at 8 places in plain form, cut to 32 characters followed by "…".
std::string formatDecimalForLog(const Decimal& value);

// An amount quoted in a minor unit (GBp, ILA, ZAc) in its major currency; other amounts unchanged.
Decimal toMajorUnits(const Decimal& amount, std::string_view currency);

inline Decimal absDecimalValue(const Decimal& value) {
    return value.isNegative() ? -value : value;
}

}  // namespace qv
