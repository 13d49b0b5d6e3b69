#pragma once

// The holdings widgets' data: one row per held asset of the scope in the display currency, the holding
// targets of a target group resolved into display values, and the volatility of every held asset.

#include "core/money/decimal.h"
#include "features/dashboard/domain/dashboard_hash.h"
#include "features/dashboard/domain/holding_detail_item.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/holdings_data/portfolio_summary_share.h"
#include "features/dashboard/pnl/pnl_widget_common.h"
#include "kernel/local_date.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

class KernelResult;
class SymbolVolatilityService;
struct PortfolioSummary;
struct WidgetTargetRecord;

struct HoldingsRequest {
    std::optional<std::vector<std::string>> accountIds;  // absent: all accounts
    std::optional<std::string> displayCurrency;

    bool operator==(const HoldingsRequest&) const = default;
};

struct HoldingsMetrics {
    std::string displayCurrency;
    std::string baseCurrency;
    LocalDate asOf;
    std::vector<HoldingDetailItem> items;  // smallest market value first; empty when fxMissing
    int accountCount = 0;
    bool fxMissing = false;
};

// Subject key (asset id, as written) → kind → the record that sets it.
using HoldingTargetRecordMap = std::map<std::string, std::map<HoldingTargetKind, WidgetTargetRecord>>;
// Asset id → kind → value in the display currency: an amount for an entry target, a price otherwise.
using HoldingTargetValues = std::map<std::string, std::map<HoldingTargetKind, Decimal>>;
using HoldingVolatilityIndex = std::unordered_map<std::string, std::optional<double>>;

HoldingsMetrics buildHoldingsMetrics(const std::optional<std::vector<std::string>>& accountIds,
                                     const std::optional<std::string>& displayCurrency, const PnlRateLookup& rate,
                                     const KernelResult& result);
// The same, with the summary taken from `summaries`.
HoldingsMetrics buildHoldingsMetrics(const std::optional<std::vector<std::string>>& accountIds,
                                     const std::optional<std::string>& displayCurrency, const PnlRateLookup& rate,
                                     const KernelResult& result, const PortfolioSummarySource& summaries);

// One item per asset of the summary's rows, in the base currency, sorted by market value (none as 0)
// then display name by UTF-16 code units.
std::vector<HoldingDetailItem> aggregateHoldings(const PortfolioSummary& summary);

// The items in `to`: unchanged for the same code, empty without a rate.
std::vector<HoldingDetailItem> convertHoldingItems(const std::vector<HoldingDetailItem>& items, LocalDate asOf,
                                                   const std::string& from, const PnlRateLookup& rate,
                                                   const std::string& to);

// The group's usable holding targets, later records replacing earlier ones.
HoldingTargetRecordMap buildHoldingTargetRecordMap(const std::vector<WidgetTargetRecord>& records);

// `rate` may be empty while no exchange-rate service is loaded: only targets in the display currency
// then resolve.
HoldingTargetValues resolveHoldingTargetValues(const HoldingTargetRecordMap& targets, LocalDate asOf,
                                               const std::string& baseCurrency, const std::string& displayCurrency,
                                               const PnlRateLookup& rate,
                                               const std::map<std::string, Decimal>& quantities);

// Every open position of every account (shorts included), cash and alternative assets left out.
HoldingVolatilityIndex buildSymbolVolatilityIndex(const KernelResult& result, SymbolVolatilityService& service);

}  // namespace qv

QV_DASHBOARD_DECLARE_HASH(qv::HoldingsRequest);
