#include "features/portfolio/domain/kernel/kernel_decimal.h"

#include <array>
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

}  // namespace

Decimal normalizeKernelDecimal(const Decimal& value, int scale) {
    if (value.isZero()) return value;
    Decimal out = value.scale() > scale ? value.round(scale, RoundingMode::halfAwayFromZero) : value;
    // A non-zero value with fewer than 8 places is at least 0.0000001, well above the dust.
    if (out.scale() < 8) return out;
    if (isDust(out)) return Decimal();
    return out;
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
