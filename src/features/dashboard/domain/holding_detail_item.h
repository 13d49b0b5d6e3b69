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
    std::optional<Decimal> marketValue;      // none when no row of the asset had one
    std::optional<Decimal> unrealizedPnl;    // none when unknown
    std::optional<Decimal> unrealizedRatio;  // of the cost basis; none when unknown or the cost is not above 0
    std::optional<Decimal> price;
    // Some row's cost could not be converted (no rate): costBasis is then no figure to show.
    bool costMissing = false;

    // The name unless it is blank, else the symbol.
    const std::string& displayName() const;

    bool operator==(const HoldingDetailItem&) const = default;
};

}  // namespace qv
