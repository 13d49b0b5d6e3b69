/*
 * Picks the up, down or neutral colour from the sign a value has after rounding to the digits
 * shown.
 */
#include "core/widgets/portfolio_colors.h"

#include "core/money/decimal.h"
#include "core/widgets/market_colors.h"

namespace qv {

int shownSign(const Decimal& value, int decimals) {
    return value.round(decimals).sign();
}

QColor gainColor(const MarketColors& colors, const std::optional<Decimal>& value, int shownDecimals) {
    const int sign = value ? shownSign(*value, shownDecimals) : 0;
    if (sign == 0) return colors.neutral;
    return sign > 0 ? colors.up : colors.down;
}

QColor gainColor(const QWidget* context, const std::optional<Decimal>& value, int shownDecimals) {
    return gainColor(MarketColors::of(context), value, shownDecimals);
}

QColor percentGainColor(const MarketColors& colors, const std::optional<Decimal>& fraction, int percentDecimals) {
    // A percentage is the fraction times 100, so its decimals sit two places further right: with 2
    // percent decimals the fraction is rounded at 4, and 0.00004 becomes neutral.
    return gainColor(colors, fraction, percentDecimals + 2);
}

QColor percentGainColor(const QWidget* context, const std::optional<Decimal>& fraction, int percentDecimals) {
    return percentGainColor(MarketColors::of(context), fraction, percentDecimals);
}

}  // namespace qv
