#include "features/portfolio/domain/kernel/kernel_decimal.h"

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

Decimal normalizeKernelDecimal(const Decimal& value, int scale) {
    if (value.isZero()) return value;
    Decimal out = value.scale() > scale ? value.round(scale, RoundingMode::halfAwayFromZero) : value;
    // A non-zero value with fewer than 8 places is at least 0.0000001, well above the dust.
    if (out.scale() < 8) return out;
    if (absDecimalValue(out) <= dustThreshold()) return Decimal();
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
