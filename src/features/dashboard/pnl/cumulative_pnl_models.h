#pragma once

// The cumulative P&L widget's data: settings read from props, the request that keys its provider, the
// signed realized and unrealized events of one kernel result, and their grouping into chart bars.

#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "features/dashboard/domain/dashboard_hash.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/pnl/pnl_widget_common.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

class KernelResult;
class SymbolVolatilityService;
struct AccountHistoricalPnl;

enum class CumulativePnlGrouping { asset, account, risk };
std::string_view storageName(CumulativePnlGrouping grouping);
std::optional<CumulativePnlGrouping> cumulativePnlGroupingTryParse(const DashboardJson* value);

struct CumulativePnlConfig {
    bool showTitle = true;
    CumulativePnlGrouping grouping = CumulativePnlGrouping::asset;
    HoldingRiskThresholds riskThresholds;
    std::optional<std::string> displayCurrency;
    bool includeHistoricalPnl = false;

    static CumulativePnlConfig fromProps(const DashboardJson& props);
    DashboardJson toProps() const;
    // The existing props with the five keys overwritten; extra keys, also inside "riskThresholds", survive.
    DashboardJson mergeInto(const DashboardJson& existing) const;
    bool operator==(const CumulativePnlConfig&) const = default;
};

struct CumulativePnlRequest {
    std::optional<std::vector<std::string>> accountIds;
    std::optional<std::string> displayCurrency;
    CumulativePnlGrouping grouping = CumulativePnlGrouping::asset;
    HoldingRiskThresholds riskThresholds;
    bool includeHistoricalPnl = false;

    bool operator==(const CumulativePnlRequest&) const = default;
};

enum class CumulativePnlEventKind { realized, unrealized };

struct CumulativePnlEvent {
    std::string accountId;
    std::string accountName;
    std::string assetId;  // "historical_pnl:" + account id for recorded historical P&L
    std::string symbol;
    std::string assetName;
    Decimal amount;  // display currency
    CumulativePnlEventKind kind = CumulativePnlEventKind::realized;
    std::optional<double> volatility;

    // assetName unless blank, else symbol.
    const std::string& displayName() const;
};

struct CumulativePnlSnapshot {
    std::string currency;
    LocalDate asOf;
    std::vector<CumulativePnlEvent> events;
};

enum class CumulativePnlGroupKind { asset, account, risk };

struct CumulativePnlGroup {
    std::string key;
    CumulativePnlGroupKind kind = CumulativePnlGroupKind::asset;
    std::string label;  // empty for risk groups
    Decimal profit;     // ≥ 0
    Decimal loss;       // ≤ 0
    Decimal net;
    Decimal realizedProfit;
    Decimal realizedLoss;
    Decimal unrealized;
    std::optional<HoldingRiskTier> riskTier;

    Decimal totalSpan() const { return profit - loss; }
    bool operator==(const CumulativePnlGroup&) const = default;
};

struct CumulativePnlMetrics {
    std::string currency;
    std::vector<CumulativePnlGroup> groups;
    int accountCount = 0;
    bool fxMissing = false;

    Decimal totalProfit() const;
    Decimal totalLoss() const;
    Decimal totalNet() const { return totalProfit() + totalLoss(); }
};

CumulativePnlMetrics buildCumulativePnlMetrics(const PnlRateLookup& rate,
                                               const std::map<std::string, AccountHistoricalPnl>& historicalPnl,
                                               const CumulativePnlRequest& request, const KernelResult& result,
                                               const std::unordered_map<std::string, std::optional<double>>& volatility);

// The volatility of every asset that can make an event for the scope.
std::unordered_map<std::string, std::optional<double>> buildCumulativePnlVolatilityIndex(
    const std::optional<std::vector<std::string>>& accountIds, const KernelResult& result,
    SymbolVolatilityService& service);

std::vector<CumulativePnlGroup> buildCumulativePnlGroups(CumulativePnlGrouping grouping,
                                                         const CumulativePnlSnapshot& snapshot,
                                                         const HoldingRiskThresholds& thresholds);

Decimal cumulativePnlMaxComponent(const std::vector<CumulativePnlGroup>& groups);
Decimal cumulativePnlVisibleMaxComponent(const std::vector<CumulativePnlGroup>& groups, std::ptrdiff_t start,
                                         std::ptrdiff_t end);
// |net| ÷ Σ|net| (8 places, truncated when it does not terminate); absent when the sum is not positive.
std::optional<Decimal> cumulativePnlContributionWeight(const CumulativePnlGroup& group,
                                                       const std::vector<CumulativePnlGroup>& groups);

}  // namespace qv

QV_DASHBOARD_DECLARE_HASH(qv::CumulativePnlConfig);
QV_DASHBOARD_DECLARE_HASH(qv::CumulativePnlRequest);
