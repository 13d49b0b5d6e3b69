#include "core/widgets/portfolio_colors.h"

#include "core/money/decimal.h"
#include "core/widgets/market_colors.h"

namespace qv {

QColor gainColor(const MarketColors& colors, const std::optional<Decimal>& value) {
    if (!value || value->sign() == 0) return colors.neutral;
    return value->sign() > 0 ? colors.up : colors.down;
}

QColor gainColor(const QWidget* context, const std::optional<Decimal>& value) {
    return gainColor(MarketColors::of(context), value);
}

}  // namespace qv
