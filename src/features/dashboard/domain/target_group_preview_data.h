#pragma once

// Plausible but fake numbers for the preview of a target group's card, made only from the group's own
// targets and a stable hash of each subject, so that a card looks the same every time it is drawn.

#include "core/money/decimal.h"
#include "features/dashboard/domain/holding_detail_item.h"
#include "features/dashboard/domain/holdings_kit_models.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

struct AssetRecord;
struct DashboardTargetGroup;
enum class HoldingsWeightGrouping;

// seed = (seed × 31 + c) mod 2^31 over the UTF-16 code units of the text.
std::uint32_t targetGroupPreviewSeed(std::string_view text);

struct TargetGroupFakeHolding {
    double price = 0;
    double quantity = 0;
    double marketValue = 0;
    double costBasis = 0;
    double volatility = 0;
};

TargetGroupFakeHolding targetGroupFakeHolding(std::string_view subject, std::optional<double> build,
                                              std::optional<double> takeProfit, std::optional<double> stopLoss);

struct TargetGroupHoldingsPreview {
    std::vector<HoldingDetailItem> items;  // in subject order
    std::vector<std::pair<std::string, std::map<HoldingTargetKind, double>>> targets;  // per subject
    std::map<std::string, double> volatilities;
};

// The holdings preview of a "holdings_detail" or "holdings_pnl" group; none when no target names a
// subject with a holding target kind (the caller shows the generic sample then).
std::optional<TargetGroupHoldingsPreview> buildTargetGroupHoldingsPreview(const DashboardTargetGroup& group,
                                                                          const std::vector<AssetRecord>& assets);

// The weight targets of a "holdings_weight" group that fit its grouping (asset when it has none):
// subject → target value, a later target of a subject replacing an earlier one.
std::vector<std::pair<std::string, double>> targetGroupWeightTargets(const DashboardTargetGroup& group);
// The jittered present weights beside those targets, summing to 1; empty when they sum to nothing.
std::vector<std::pair<std::string, double>> targetGroupCurrentWeights(
    const std::vector<std::pair<std::string, double>>& targets);

// A number formatted with two decimals and read back; non-positive or non-finite numbers become 1
// (`twoPlaceDecimal`) or 0 (`twoPlaceDecimalOrZero`).
Decimal twoPlaceDecimal(double value);
Decimal twoPlaceDecimalOrZero(double value);

}  // namespace qv
