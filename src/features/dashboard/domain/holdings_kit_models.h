#pragma once

// The value types and pure functions the holdings widgets share: volatility tiers, target kinds, the
// account scope read from a data source, default props and the target conversions of the target dialogs.

#include "core/money/decimal.h"
#include "features/dashboard/domain/dashboard_json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct HoldingDetailItem;

enum class HoldingRiskTier { extreme, high, medium, low, unknown };
std::string_view storageName(HoldingRiskTier tier);

// Volatilities are fractions (0.15 is 15 %).
struct HoldingRiskThresholds {
    double lowMax = 0.15;
    double mediumMax = 0.25;
    double highMax = 0.40;

    // Any value: the defaults unless all three read as finite numbers with 0 < low < medium < high.
    static HoldingRiskThresholds fromJson(const DashboardJson& value);
    DashboardJson toJson() const;
    // Below lowMax low, below mediumMax medium, at or above highMax extreme, else high; a maximum belongs
    // to the tier above it. Absent, infinite, not a number or negative: unknown.
    HoldingRiskTier tierFor(std::optional<double> volatility) const;

    bool operator==(const HoldingRiskThresholds&) const = default;
};

struct HoldingRiskThresholdsHash {
    std::size_t operator()(const HoldingRiskThresholds& t) const;
};

enum class HoldingTargetKind { build, takeProfit, stopLoss };
// "build", "take_profit", "stop_loss": the target keys and the props' names.
std::string_view storageName(HoldingTargetKind kind);
std::optional<HoldingTargetKind> holdingTargetKindTryParse(std::string_view text);

// The account scope of a widget.
struct HoldingsDataSource {
    bool all = true;
    std::vector<std::string> accountIds;  // sorted, distinct; used when not all

    bool operator==(const HoldingsDataSource&) const = default;
};

// Beyond these the lists of a stored widget (written on any device) are not read.
inline constexpr std::size_t kHoldingsDataSourceMaxAccountIds = 10000;
inline constexpr std::size_t kHoldingsPnlMaxTargetLines = 16;

// The "accountIds" array of a stored account data source (an object, or JSON text of one, parsed into
// `decoded`), or null when the source reads as every account: not an object, another kind, "all" true,
// or no list.
const DashboardJson* dashboardChosenAccountIds(const DashboardJson& value, std::optional<DashboardJson>& decoded);
// A data-source object or its JSON text; anything unreadable means all accounts. An explicit list of ids,
// even an empty one, is a scope of just those accounts.
HoldingsDataSource resolveHoldingsDataSource(const DashboardJson& value);

DashboardJson defaultHoldingsDetailProps();
DashboardJson defaultHoldingsPnlProps();

// The target lines of the holdings P/L widget: take-profit and stop-loss in their order in "targetLines";
// both when none is named.
std::vector<HoldingTargetKind> holdingsPnlTargetLines(const DashboardJson& props);

// cost basis ÷ quantity; none for a quantity of 0 or less.
std::optional<Decimal> costPerUnitFor(const HoldingDetailItem& item);
// How far the target price lies from the cost, in percent (below it for a stop-loss).
std::optional<Decimal> percentFromTargetPrice(const Decimal& costPerUnit, bool isStopLoss, const Decimal& targetPrice);
std::optional<Decimal> targetPriceFromPercent(const Decimal& costPerUnit, bool isStopLoss, const Decimal& percent);
std::optional<Decimal> marketValuePercentFromTargetAmount(const Decimal& marketValue, const Decimal& targetAmount);
std::optional<Decimal> targetAmountFromMarketValuePercent(const Decimal& marketValue, const Decimal& percent);

}  // namespace qv
