#pragma once

// The kernel's decimal rules: quotients to a fixed number of places, normalisation with dust, the
// stored form at 8 places.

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
