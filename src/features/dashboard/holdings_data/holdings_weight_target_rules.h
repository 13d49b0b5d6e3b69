#pragma once

// The arithmetic of the weight slice dialog: amounts and weights of a target, the texts of its two
// fields, the weight the fields describe, the budget left by other targets and the checks before a save.

#include "core/money/decimal.h"
#include "features/dashboard/holdings_data/holdings_weight_models.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// total × weight at 2 places (half away from zero); none when the total is not above 0.
std::optional<Decimal> holdingsWeightAmountFor(const Decimal& total, const Decimal& weight);
// amount ÷ total, exact or truncated after 12 places; none when the total is not above 0.
std::optional<Decimal> holdingsWeightRatioForAmount(const Decimal& total, const Decimal& amount);
// "1234.50"; empty for none.
std::string holdingsWeightAmountText(const std::optional<Decimal>& amount);
// The weight in percent: "25" or "25.6"; empty for none.
std::string holdingsWeightPercentText(const std::optional<Decimal>& weight);

// The weight the two fields describe: the percent field wins when filled; none when both are empty or
// the filled one is unusable.
std::optional<Decimal> holdingsWeightParsedTarget(std::string_view amountText, std::string_view percentText,
                                                  const Decimal& total);

// The targets of every other slice of the metrics (subjects without a slice do not count).
Decimal holdingsWeightOtherTargetTotal(const HoldingsWeightMetrics& metrics, const HoldingsWeightTargetMap& targets,
                                       std::string_view currentSliceId);

struct HoldingsWeightBudget {
    Decimal allocated;  // ≥ 0
    Decimal remaining;  // ≥ 0
    bool exceeded = false;
};
HoldingsWeightBudget holdingsWeightBudget(const Decimal& otherTargets, const std::optional<Decimal>& target);

// Whole units of the asset that the amount buys (≈ |delta| ÷ price); only for an asset slice of the
// asset grouping with a price above 0.
std::optional<Decimal> holdingsWeightSharesApprox(HoldingsWeightGrouping grouping, const HoldingsWeightSlice& slice,
                                                  const Decimal& delta);

enum class HoldingsWeightTargetCheck { ok, invalid, exceeded };
struct HoldingsWeightTargetValidation {
    HoldingsWeightTargetCheck check = HoldingsWeightTargetCheck::ok;
    std::optional<Decimal> weight;  // when ok
    Decimal remaining;              // what may still be assigned, for the exceeded message
};
// The checks of a save with at least one field filled.
HoldingsWeightTargetValidation validateHoldingsWeightTarget(std::string_view amountText, std::string_view percentText,
                                                            const Decimal& total, const Decimal& otherTargets);

}  // namespace qv
