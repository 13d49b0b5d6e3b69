#pragma once

// One bar or bubble of the holdings charts: the holding, its targets, its volatility and risk tier, and
// the colour the chart's grouping gives it.

#include "core/money/decimal.h"
#include "features/dashboard/domain/holding_detail_item.h"
#include "features/dashboard/domain/holdings_display_modes.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/holdings_data/holdings_models.h"

#include <QColor>

#include <functional>

#include <map>
#include <optional>
#include <vector>

class QWidget;

namespace qv {

struct MarketColors;

struct HoldingChartEntry {
    HoldingDetailItem item;
    // The entry target is an amount, take-profit and stop-loss are prices per unit; display currency.
    std::map<HoldingTargetKind, Decimal> targets;
    std::optional<double> volatility;
    HoldingRiskTier riskTier = HoldingRiskTier::unknown;
    QColor color;

    std::optional<Decimal> target(HoldingTargetKind kind) const;
};

// One entry per item, in item order: risk grouping colours by tier, P&L grouping by the sign of the
// unrealized result (neutral for zero or none). `riskColor` maps a tier to its colour.
std::vector<HoldingChartEntry> buildHoldingEntries(HoldingsChartGrouping grouping,
                                                   const std::vector<HoldingDetailItem>& items,
                                                   const HoldingTargetValues& targets,
                                                   const HoldingRiskThresholds& thresholds,
                                                   const HoldingVolatilityIndex& volatility,
                                                   const std::function<QColor(HoldingRiskTier)>& riskColor,
                                                   const MarketColors& market);
// The same with the colours of the theme around `context`.
std::vector<HoldingChartEntry> buildHoldingEntries(const QWidget* context, HoldingsChartGrouping grouping,
                                                   const std::vector<HoldingDetailItem>& items,
                                                   const HoldingTargetValues& targets,
                                                   const HoldingRiskThresholds& thresholds,
                                                   const HoldingVolatilityIndex& volatility);

}  // namespace qv
