#include "kernel/kernel_decimal.h"

#include <array>
#include <climits>
#include <cstdint>
#include <utility>

#include "core/money/currency_rules.h"

namespace qv {

const Decimal& dustThreshold() {
    static const Decimal value("0.00000001");
    return value;
}

const Decimal& maxKernelMagnitude() {
    static const Decimal value("100000000000000000000");
    return value;
}

const Decimal& minFxRate() {
    static const Decimal value("0.00000000000000000001");
    return value;
}

Decimal divideDecimal(const Decimal& numerator, const Decimal& denominator, int scale) {
    if (denominator.isZero()) return Decimal();
    if (numerator.isZero()) return Decimal();
    // A power of ten (minor units, percentages) only moves the point: the quotient is exact, and it
    // rounds as below when it needs more places.
    const std::int32_t places = denominator.scale();
    if (denominator == Decimal::fromUnscaled(1, places)) {
        Decimal quotient = numerator * Decimal::fromUnscaled(1, -places);
        return quotient.scale() > scale ? quotient.round(scale, RoundingMode::halfAwayFromZero) : quotient;
    }
    const Rational quotient = divide(numerator, denominator);
    // A terminating quotient is exact and rounds only beyond the scale; rounding the exact
    // quotient half away from zero is the same as rounding its full expansion.
    return quotient.toDecimal(scale, quotient.terminates() ? RoundingMode::halfAwayFromZero : RoundingMode::towardZero);
}

const kernel_detail::PowerDivisor& kernel_detail::powerDivisor(std::size_t k) {
    static const std::array<PowerDivisor, 20> table = [] {
        std::array<PowerDivisor, 20> out{};
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto p = static_cast<std::uint64_t>(kPow10[i]);
            PowerDivisor& t = out[i];
            t.shift = __builtin_clzll(p);
            t.d = p << t.shift;
            const unsigned __int128 all = ~static_cast<unsigned __int128>(0);
            t.v = static_cast<std::uint64_t>(all / t.d - (static_cast<unsigned __int128>(1) << 64));
        }
        return out;
    }();
    return table[k];
}

namespace {

// Whether a non-zero value of 8 places or more is dust. Values are held reduced, so one of s places
// is u × 10^-s with u not a multiple of ten: at most 10^-8 means |u| ≤ 1 at 8 places and
// |u| ≤ 10^(s-8) - 1 beyond, bounds of the value's own scale that compare without aligning.
bool isDust(const Decimal& value) {
    constexpr std::int32_t kWidest = 26;  // 10^18 - 1 still fits the unscaled 64 bits
    const std::int32_t places = value.scale();
    if (places > kWidest) return absDecimalValue(value) <= dustThreshold();
    static const auto bounds = [] {
        std::array<std::pair<Decimal, Decimal>, kWidest + 1> out;
        std::int64_t power = 1;
        for (std::int32_t s = 8; s <= kWidest; ++s) {
            const std::int64_t u = s == 8 ? 1 : power - 1;
            out[static_cast<std::size_t>(s)] = {Decimal::fromUnscaled(-u, s), Decimal::fromUnscaled(u, s)};
            if (s < kWidest) power *= 10;
        }
        return out;
    }();
    const auto& [low, high] = bounds[static_cast<std::size_t>(places)];
    return low <= value && value <= high;
}

// m / 10^k with its remainder, for 10^k below 2^64 (k <= 19).
inline unsigned __int128 dividePower(unsigned __int128 m, std::size_t k, unsigned __int128& r) {
    const kernel_detail::PowerDivisor& t = kernel_detail::powerDivisor(k);
    const auto hi = static_cast<std::uint64_t>(m >> 64);
    const auto lo = static_cast<std::uint64_t>(m);
    const int s = t.shift;
    if (hi == 0) {
        // One word: a single step (the shifted top word is below the divisor, which has its top bit set).
        std::uint64_t rem = 0;
        const std::uint64_t q = kernel_detail::divideByReciprocal(s == 0 ? 0 : lo >> (64 - s), lo << s, t, rem);
        r = rem >> s;
        return q;
    }
    // The dividend shifted as the divisor was, in three words (the top one below the divisor).
    const std::uint64_t w2 = s == 0 ? 0 : hi >> (64 - s);
    const std::uint64_t w1 = s == 0 ? hi : (hi << s) | (lo >> (64 - s));
    const std::uint64_t w0 = lo << s;
    std::uint64_t rem = 0;
    if (w2 == 0 && w1 < t.d) {
        // The quotient fits one word (positions of ordinary size): one step.
        const std::uint64_t q = kernel_detail::divideByReciprocal(w1, w0, t, rem);
        r = rem >> s;
        return q;
    }
    const std::uint64_t qHi = kernel_detail::divideByReciprocal(w2, w1, t, rem);
    const std::uint64_t qLo = kernel_detail::divideByReciprocal(rem, w0, t, rem);
    r = rem >> s;
    return (static_cast<unsigned __int128>(qHi) << 64) | qLo;
}

// |n| / 10^drop rounded half away from zero, for 0 < drop <= 38. Half of the even divisor is added to
// the magnitude first, so that the quotient rounds without looking at the remainder; the sign is put
// back by mask. Neither depends on a branch, which the mix of values would mispredict half the time.
__int128 roundedDrop(__int128 n, std::int64_t drop) {
    const auto sign = static_cast<unsigned __int128>(n >> 127);  // all ones when negative
    const unsigned __int128 m = (static_cast<unsigned __int128>(n) ^ sign) - sign;
    const unsigned __int128 d = kernel_detail::kPow10[static_cast<std::size_t>(drop)];
    // |n| < 2^127 and d / 2 < 2^126: the sum stays below 2^128.
    const unsigned __int128 biased = m + (d >> 1);
    unsigned __int128 q;
    if (drop <= 19) {
        unsigned __int128 r;
        q = dividePower(biased, static_cast<std::size_t>(drop), r);
    } else {
        q = biased / d;
    }
    return static_cast<__int128>((q ^ sign) - sign);
}

// Whether u × 10^-s (u not zero) is dust: a magnitude at or below 10^-8, that is |u| <= 10^(s-8); with
// fewer than 8 places never.
bool dustInline(__int128 u, std::int64_t s) {
    if (s < 8) return false;
    const std::int64_t k = s - 8;
    const unsigned __int128 m = u < 0 ? -static_cast<unsigned __int128>(u) : static_cast<unsigned __int128>(u);
    return k > 38 || m <= kernel_detail::kPow10[static_cast<std::size_t>(k)];
}

// normalizeKernelDecimal of u × 10^-s (|u| < 2^127) when s > scale.
Decimal roundedInline(__int128 u, std::int64_t s, int scale) {
    const std::int64_t drop = s - scale;
    // 10^39 and more leave nothing, and the dropped part is below one half.
    if (drop > 38) return Decimal();
    u = roundedDrop(u, drop);
    if (u == 0 || dustInline(u, scale)) return Decimal();
    return Decimal::fromUnscaled128(u, scale);
}

}  // namespace

void normalizeUnscaled(UnscaledDecimal& value, int scale) {
    if (value.unscaled == 0) return;
    if (value.scale > scale) {
        const std::int64_t drop = static_cast<std::int64_t>(value.scale) - scale;
        value.unscaled = drop > 38 ? 0 : roundedDrop(value.unscaled, drop);
        value.scale = scale;
        if (value.unscaled == 0) return;
    }
    if (dustInline(value.unscaled, value.scale)) value.unscaled = 0;
}

__int128 normalizedAtKernelScale(__int128 u, std::int64_t scale) {
    if (u == 0) return 0;
    if (scale > kKernelScale) {
        const std::int64_t drop = scale - kKernelScale;
        if (drop > 38) return 0;
        u = roundedDrop(u, drop);
        return dustInline(u, kKernelScale) ? 0 : u;
    }
    if (dustInline(u, scale)) return 0;
    if (scale == kKernelScale) return u;
    if (scale < kKernelScale - 38) return kernel_detail::kInt128Min;
    const auto p = static_cast<__int128>(kernel_detail::kPow10[static_cast<std::size_t>(kKernelScale - scale)]);
    __int128 out;
    if (__builtin_mul_overflow(u, p, &out)) return kernel_detail::kInt128Min;
    return out;
}

Decimal multiplyNormalized(const Decimal& a, const Decimal& b, int scale) {
    __int128 x;
    __int128 y;
    if (a.unscaled128(x) && b.unscaled128(y)) {
        constexpr __int128 kLow = INT64_MIN;
        constexpr __int128 kHigh = INT64_MAX;
        __int128 p;
        bool fits = true;
        if (x >= kLow && x <= kHigh && y >= kLow && y <= kHigh)
            p = static_cast<__int128>(static_cast<std::int64_t>(x)) * static_cast<std::int64_t>(y);
        else
            fits = !__builtin_mul_overflow(x, y, &p) && p != kernel_detail::kInt128Min;
        if (fits) {
            if (p == 0) return Decimal();
            const std::int64_t s = static_cast<std::int64_t>(a.scale()) + b.scale();
            if (s > scale) return roundedInline(p, s, scale);
            if (dustInline(p, s)) return Decimal();
            return Decimal::fromUnscaled128(p, static_cast<std::int32_t>(s));
        }
    }
    return normalizeKernelDecimal(a * b, scale);
}

Decimal DecimalSum::value() const {
    return wide_ ? wideSum_ : Decimal::fromUnscaled128(sum_, scale_);
}

void DecimalSum::addWide(const Decimal& d) {
    if (!wide_) {
        wideSum_ = Decimal::fromUnscaled128(sum_, scale_);
        wide_ = true;
    }
    wideSum_ += d;
}

Decimal KernelScaleSum::value() const {
    const Decimal inline128 = Decimal::fromUnscaled128(sum_, kKernelScale);
    return spill_ ? inline128 + spill_->value() : inline128;
}

void KernelScaleSum::addAside(__int128 u) {
    spill().add(UnscaledDecimal{u, kKernelScale});
}

DecimalSum& KernelScaleSum::spill() {
    if (!spill_) spill_ = std::make_unique<DecimalSum>();
    return *spill_;
}

namespace {

Decimal normalizeSlow(const Decimal& value, int scale) {
    if (value.isZero()) return value;
    Decimal out = value.scale() > scale ? value.round(scale, RoundingMode::halfAwayFromZero) : value;
    // A non-zero value with fewer than 8 places is at least 0.0000001, well above the dust.
    if (out.scale() < 8) return out;
    if (isDust(out)) return Decimal();
    return out;
}

}  // namespace

Decimal normalizeKernelDecimal(const Decimal& value, int scale) {
    __int128 u;
    if (!value.unscaled128(u)) return normalizeSlow(value, scale);
    if (u == 0) return value;
    if (value.scale() > scale) return roundedInline(u, value.scale(), scale);
    return dustInline(u, value.scale()) ? Decimal() : value;
}

std::string formatDecimalForLog(const Decimal& value) {
    std::string text = roundStored(value).toString();
    if (text.size() > 32) {
        text.resize(32);
        text += "…";
    }
    return text;
}

Decimal toMajorUnits(const Decimal& amount, std::string_view currency) {
    if (!isMinorUnit(currency)) return amount;
    return divideDecimal(amount, Decimal(minorUnitMultiplier(currency)), kInverseRateScale);
}

}  // namespace qv
