#pragma once

// The data overview widget's data: the metric catalogue, settings read from props (the older layout
// included), the request that keys its provider, and every figure of one kernel result.

#include "features/dashboard/domain/dashboard_hash.h"
#include "features/dashboard/holdings_data/portfolio_summary_share.h"
#include "core/money/decimal.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/pnl/pnl_widget_common.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class KernelResult;
struct AccountHistoricalPnl;

enum class DataOverviewMetric {
    netWorth,
    totalAssets,
    totalLiabilities,
    cash,
    marketValue,
    netContributions,
    historicalPnl,
    unrealizedGain,
    holdingGainPct,
    realizedGain,
    realizedPlusUnrealized,
    income,
    totalGain,
    cumulativeTwr,
    contributedReturn,
    monthRealizedGain,
    monthIncome,
    monthPnl,
    monthTwr,
};
enum class DataOverviewDisplayMode { amount, percent };

const std::vector<DataOverviewMetric>& dataOverviewMetrics();
std::string_view storageName(DataOverviewMetric metric);
std::string_view storageName(DataOverviewDisplayMode mode);
// The one display mode each metric has.
DataOverviewDisplayMode dataOverviewDisplayModeOf(DataOverviewMetric metric);
bool dataOverviewSupportsAmount(DataOverviewMetric metric);
// Offered by the picker only while the experimental feature is visible.
bool dataOverviewIsExtraMetric(DataOverviewMetric metric);
// Trimmed text form against the stored ids only.
std::optional<DataOverviewMetric> dataOverviewMetricTryParse(const DashboardJson* value);
std::optional<DataOverviewDisplayMode> dataOverviewDisplayModeTryParse(const DashboardJson* value);

struct DataOverviewMetricSelection {
    DataOverviewMetric metric = DataOverviewMetric::netWorth;
    DataOverviewDisplayMode display = DataOverviewDisplayMode::amount;

    // An object {"id" | "metric", "display"} or a bare id; the display always becomes the metric's own.
    static std::optional<DataOverviewMetricSelection> tryParse(const DashboardJson& value);
    DashboardJson toJson() const;
    bool operator==(const DataOverviewMetricSelection&) const = default;
};

struct DataOverviewConfig {
    bool showTitle = true;
    std::vector<DataOverviewMetricSelection> selections{
        {DataOverviewMetric::netWorth, DataOverviewDisplayMode::amount},
        {DataOverviewMetric::cash, DataOverviewDisplayMode::amount}};  // one or two
    std::optional<std::string> displayCurrency;
    bool includeHistoricalPnl = false;

    // Never fails; "selections" wins over the older "metrics" / "percentMetrics" keys.
    static DataOverviewConfig fromProps(const DashboardJson& props);
    // The four current keys; the older ones are never written.
    DashboardJson toProps() const;
    bool operator==(const DataOverviewConfig&) const = default;
};

using DataOverviewDataSource = HoldingsDataSource;
inline DataOverviewDataSource resolveDataOverviewDataSource(const DashboardJson& value) {
    return resolveHoldingsDataSource(value);
}

struct DataOverviewRequest {
    std::optional<std::vector<std::string>> accountIds;
    std::optional<std::string> displayCurrency;
    bool includeHistoricalPnl = false;

    bool operator==(const DataOverviewRequest&) const = default;
};

// Money in the base currency; percents as fractions.
struct DataOverviewMetrics {
    std::string baseCurrency;
    std::string displayCurrency;
    std::optional<Decimal> displayRate;
    Decimal netContributions;
    int selectedAccountCount = 0;
    int availableAccountCount = 0;
    Decimal netWorth;
    Decimal totalAssets;
    Decimal totalLiabilities;
    Decimal cash;
    Decimal marketValue;
    Decimal costBasis;
    Decimal unrealizedGain;
    Decimal realizedGain;
    std::optional<Decimal> historicalPnl;
    Decimal income;
    Decimal totalGain;
    std::optional<Decimal> cumulativeTwr;
    std::optional<Decimal> monthRealizedGain;
    std::optional<Decimal> monthIncome;
    std::optional<Decimal> monthPnl;
    std::optional<Decimal> monthTwr;
};

// Recorded historical P&L of the accounts (their own currency), keyed by account id.
using DataOverviewHistoricalPnl = std::map<std::string, AccountHistoricalPnl>;

DataOverviewMetrics buildDataOverviewMetrics(const PnlRateLookup& rate, const DataOverviewHistoricalPnl& historicalPnl,
                                             const DataOverviewRequest& request, const KernelResult& result);
// The same, with the summary taken from `summaries`.
DataOverviewMetrics buildDataOverviewMetrics(const PnlRateLookup& rate, const DataOverviewHistoricalPnl& historicalPnl,
                                             const DataOverviewRequest& request, const KernelResult& result,
                                             const PortfolioSummarySource& summaries);

}  // namespace qv

QV_DASHBOARD_DECLARE_HASH(qv::DataOverviewMetricSelection);
QV_DASHBOARD_DECLARE_HASH(qv::DataOverviewRequest);
