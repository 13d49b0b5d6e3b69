#include "portfolio/domain/split_ratio.h"

namespace qv {

namespace {

// 1 ÷ value, exact when the quotient ends, else truncated to 12 places.
Decimal reciprocal(const Decimal& value) {
    const Rational q = divide(Decimal(1), value);
    if (auto exact = q.exact()) return *exact;
    return q.toDecimal(12, RoundingMode::towardZero);
}

}  // namespace

std::optional<Decimal> splitRatioFromFactor(SplitMode mode, const std::optional<Decimal>& factor) {
    if (!factor || factor->sign() <= 0) return std::nullopt;
    if (mode == SplitMode::consolidation) return reciprocal(*factor);
    return factor;
}

std::optional<Decimal> splitFactorFromRatio(const std::optional<Decimal>& ratio, SplitMode mode) {
    if (!ratio || ratio->sign() <= 0 || *ratio == Decimal(1)) return std::nullopt;
    if (mode == SplitMode::split) return ratio;
    // A ratio stored at 12 places gives back 3.000000000003 for a factor of 3.
    const Decimal factor = reciprocal(*ratio);
    if (factor.places() > 6) return factor.round(6, RoundingMode::halfAwayFromZero);
    return factor;
}

SplitMode splitModeForRatio(const Decimal& ratio) {
    return ratio < Decimal(1) ? SplitMode::consolidation : SplitMode::split;
}

}  // namespace qv
