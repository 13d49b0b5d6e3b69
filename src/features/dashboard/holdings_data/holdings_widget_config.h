#pragma once

// The settings of the holdings detail and holdings P&L widgets read from and written to props, and the
// fixed sample their previews show.

#include "core/money/decimal.h"
#include "features/dashboard/domain/dashboard_hash.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/holding_detail_item.h"
#include "features/dashboard/domain/holdings_display_modes.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/holdings_data/holdings_models.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class HoldingsGrouping { risk, pnl };
std::string_view storageName(HoldingsViewMode mode);
std::string_view storageName(HoldingsGrouping grouping);
// The trimmed text form matched exactly; none for null or no match.
std::optional<HoldingsViewMode> holdingsViewModeTryParse(const DashboardJson* value);
std::optional<HoldingsGrouping> holdingsGroupingTryParse(const DashboardJson* value);
// "HoldingsViewMode.global", "HoldingsGrouping.pnl".
std::string toString(HoldingsViewMode mode);
std::string toString(HoldingsGrouping grouping);

struct HoldingsDetailConfig {
    bool showTitle = true;
    HoldingsGrouping defaultGrouping = HoldingsGrouping::risk;
    HoldingRiskThresholds riskThresholds;
    bool showBuildTargetLine = true;
    std::optional<std::string> displayCurrency;
    HoldingsViewMode defaultViewMode = HoldingsViewMode::detail;

    static HoldingsDetailConfig fromProps(const DashboardJson& props);
    DashboardJson toProps() const;
    bool operator==(const HoldingsDetailConfig&) const = default;
};

struct HoldingsPnlConfig {
    bool showTitle = true;
    HoldingsGrouping defaultGrouping = HoldingsGrouping::risk;
    HoldingRiskThresholds riskThresholds;
    bool showTargetLines = true;
    std::set<HoldingTargetKind> targetLines{HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss};
    std::optional<std::string> displayCurrency;
    HoldingsViewMode defaultViewMode = HoldingsViewMode::detail;

    static HoldingsPnlConfig fromProps(const DashboardJson& props);
    // "targetLines" in kind order: take-profit before stop-loss.
    DashboardJson toProps() const;
    bool operator==(const HoldingsPnlConfig&) const = default;
};

struct HoldingsPreviewData {
    std::vector<HoldingDetailItem> items;
    HoldingTargetValues targets;
    HoldingVolatilityIndex volatility;
};

// Five sample holdings with targets and volatilities.
const HoldingsPreviewData& holdingsPreviewData();

}  // namespace qv

QV_DASHBOARD_DECLARE_HASH(qv::HoldingsDetailConfig);

// Equal target-line sets hash alike whatever order they were built in.
QV_DASHBOARD_DECLARE_HASH(qv::HoldingsPnlConfig);
