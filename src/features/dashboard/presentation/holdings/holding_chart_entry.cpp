/*
 * Joins each holding with its targets, its volatility and risk tier, and the colour it is drawn
 * in. One overload takes the colours as arguments and does the work; the other gets them from a
 * widget and passes them on. The result has one entry per item, in the same order.
 */
#include "features/dashboard/presentation/holdings/holding_chart_entry.h"

#include "core/widgets/market_colors.h"
#include "features/dashboard/presentation/holdings_kit_format.h"

namespace qv {

std::optional<Decimal> HoldingChartEntry::target(HoldingTargetKind kind) const {
    const auto it = targets.find(kind);
    if (it == targets.end()) return std::nullopt;
    return it->second;
}

std::vector<HoldingChartEntry> buildHoldingEntries(HoldingsChartGrouping grouping,
                                                   const std::vector<HoldingDetailItem>& items,
                                                   const HoldingTargetValues& targets,
                                                   const HoldingRiskThresholds& thresholds,
                                                   const HoldingVolatilityIndex& volatility,
                                                   const std::function<QColor(HoldingRiskTier)>& riskColor,
                                                   const MarketColors& market) {
    std::vector<HoldingChartEntry> entries;
    entries.reserve(items.size());
    for (const HoldingDetailItem& item : items) {
        HoldingChartEntry e;
        e.item = item;
        // A holding missing from either index is kept; its targets or volatility stay as a new
        // entry has them.
        if (const auto t = targets.find(item.assetId); t != targets.end()) e.targets = t->second;
        if (const auto v = volatility.find(item.assetId); v != volatility.end()) e.volatility = v->second;
        // Must follow the volatility lookup, as the tier is derived from it. It is set for both
        // kinds of grouping.
        e.riskTier = thresholds.tierFor(e.volatility);
        if (grouping == HoldingsChartGrouping::risk) {
            e.color = riskColor(e.riskTier);
        } else {
            // A holding without an unrealized result counts as 0 and gets the neutral colour, the
            // same as one that is exactly even.
            const int sign = item.unrealizedPnl ? item.unrealizedPnl->sign() : 0;
            e.color = sign > 0 ? market.up : sign < 0 ? market.down : market.neutral;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<HoldingChartEntry> buildHoldingEntries(const QWidget* context, HoldingsChartGrouping grouping,
                                                   const std::vector<HoldingDetailItem>& items,
                                                   const HoldingTargetValues& targets,
                                                   const HoldingRiskThresholds& thresholds,
                                                   const HoldingVolatilityIndex& volatility) {
    // The lambda holds the bare widget pointer, which is enough because riskColor is called only
    // while the entries are being built.
    return buildHoldingEntries(
        grouping, items, targets, thresholds, volatility,
        [context](HoldingRiskTier tier) { return holdingRiskColor(context, tier); }, MarketColors::of(context));
}

}  // namespace qv
