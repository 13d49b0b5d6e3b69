#pragma once

#include "core/money/decimal.h"

#include <optional>
#include <string>

namespace qv {

// One aggregated holding as the holdings widgets show it; amounts in the display currency.
struct HoldingDetailItem {
    std::string assetId;
    std::string symbol;
    std::string name;
    Decimal quantity;
    Decimal costBasis;
    Decimal marketValue;
    std::optional<Decimal> unrealizedPnl;
    double unrealizedRatio = 0;
    Decimal price;

    bool operator==(const HoldingDetailItem&) const = default;
};

}  // namespace qv
