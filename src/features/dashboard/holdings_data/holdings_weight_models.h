#pragma once

// The holdings weight widget's data: settings read from props, the request that keys its provider, a
// snapshot of the scope's accounts and holdings in the display currency, its slices, and weight targets.

#include "features/dashboard/domain/dashboard_hash.h"
#include "features/dashboard/holdings_data/portfolio_summary_share.h"
#include "core/money/decimal.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/domain/widget_target_group.h"
#include "features/dashboard/holdings_data/holdings_models.h"
#include "features/dashboard/pnl/pnl_widget_common.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class KernelResult;
struct HoldingResult;
struct WidgetTargetRecord;

enum class HoldingsWeightCashMode { exclude, include, separate };
std::string_view storageName(HoldingsWeightCashMode mode);
std::optional<HoldingsWeightCashMode> holdingsWeightCashModeTryParse(const DashboardJson* value);

struct HoldingsWeightConfig {
    bool showTitle = true;
    HoldingsWeightGrouping grouping = HoldingsWeightGrouping::asset;
    HoldingsWeightCashMode assetCashMode = HoldingsWeightCashMode::exclude;
    HoldingsWeightCashMode accountCashMode = HoldingsWeightCashMode::separate;
    HoldingsWeightCashMode riskCashMode = HoldingsWeightCashMode::exclude;
    HoldingRiskThresholds riskThresholds;
    std::optional<std::string> displayCurrency;

    // Never fails; "separate" is read as "include" for the asset and risk groupings.
    static HoldingsWeightConfig fromProps(const DashboardJson& props);
    DashboardJson toProps() const;
    // The cash mode of the configuration's own grouping.
    HoldingsWeightCashMode cashMode() const;
    bool operator==(const HoldingsWeightConfig&) const = default;
};

struct HoldingsWeightRequest {
    std::optional<std::vector<std::string>> accountIds;
    std::optional<std::string> displayCurrency;
    HoldingsWeightGrouping grouping = HoldingsWeightGrouping::asset;
    HoldingsWeightCashMode cashMode = HoldingsWeightCashMode::exclude;
    HoldingRiskThresholds riskThresholds;

    bool operator==(const HoldingsWeightRequest&) const = default;
};

struct HoldingsWeightHolding {
    std::string assetId;
    std::string symbol;
    std::string name;
    Decimal value;
    std::optional<double> volatility;
    std::optional<Decimal> price;

    const std::string& displayName() const;
};

struct HoldingsWeightAccount {
    std::string id;
    std::string name;
    Decimal value;  // market value
    Decimal cash;
    std::vector<HoldingsWeightHolding> holdings;
};

struct HoldingsWeightSnapshot {
    std::string currency;
    std::vector<HoldingsWeightAccount> accounts;
};

enum class HoldingsWeightSliceKind { asset, account, risk, cash, other };

struct HoldingsWeightSliceMember {
    std::string label;
    Decimal value;
    bool isCash = false;

    bool operator==(const HoldingsWeightSliceMember&) const = default;
};

struct HoldingsWeightSlice {
    std::string id;  // also the subject key of its weight target
    HoldingsWeightSliceKind kind = HoldingsWeightSliceKind::asset;
    std::string label{};  // empty for risk, cash and other slices
    Decimal value{};
    std::vector<HoldingsWeightSliceMember> members{};
    std::optional<HoldingRiskTier> riskTier{};
    std::optional<Decimal> price{};

    bool operator==(const HoldingsWeightSlice&) const = default;
};

struct HoldingsWeightMetrics {
    std::string displayCurrency;
    std::vector<HoldingsWeightSlice> slices;
    int accountCount = 0;
    bool fxMissing = false;

    Decimal total() const;
};

// Slice id → target weight in [0, 1].
using HoldingsWeightTargetMap = std::map<std::string, Decimal>;

HoldingsWeightMetrics buildHoldingsWeightMetrics(const PnlRateLookup& rate, const HoldingsWeightRequest& request,
                                                 const KernelResult& result, const HoldingVolatilityIndex& volatility);
// The same, with the summary taken from `summaries`.
HoldingsWeightMetrics buildHoldingsWeightMetrics(const PnlRateLookup& rate, const HoldingsWeightRequest& request,
                                                 const KernelResult& result, const HoldingVolatilityIndex& volatility,
                                                 const PortfolioSummarySource& summaries);

// Rows without a market value are left out.
std::vector<HoldingsWeightHolding> convertWeightHoldings(const std::vector<HoldingResult>& rows, const Decimal& rate,
                                                         const HoldingVolatilityIndex& volatility);

// Only slices above zero, in display order.
std::vector<HoldingsWeightSlice> buildHoldingsWeightSlices(HoldingsWeightCashMode cashMode,
                                                           HoldingsWeightGrouping grouping,
                                                           const HoldingsWeightSnapshot& snapshot,
                                                           const HoldingRiskThresholds& thresholds);

HoldingsWeightTargetMap buildHoldingsWeightTargetMap(const std::vector<WidgetTargetRecord>& records);

// The asset or account behind an asset or account slice (its id after the prefix, trimmed); none for
// other slices or a blank id.
std::optional<std::string> holdingsWeightSliceSubjectId(const HoldingsWeightSlice& slice);

}  // namespace qv

QV_DASHBOARD_DECLARE_HASH(qv::HoldingsWeightConfig);
QV_DASHBOARD_DECLARE_HASH(qv::HoldingsWeightRequest);
