#pragma once

// The portfolio summary: open positions priced at the as-of day with their previous price and day
// change, and totals per account and for the portfolio in the base currency. Built on the UI thread
// from a finished KernelResult; never fails.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/memory/shared_list.h"
#include "core/money/decimal.h"
#include "kernel/local_date.h"
#include "kernel/performance_result.h"
#include "kernel/valuation/valuation_models.h"

namespace qv {

class DateTime;
class KernelResult;
struct ValuationSeries;

struct HoldingResult {
    std::string accountId;
    std::string assetId;
    std::string symbol;
    std::string name;
    std::string currency;  // the base currency
    Decimal quantity;
    Decimal costBasis;
    Decimal realized;
    Decimal income;
    std::optional<Decimal> price;  // one unit of quantity in base
    std::optional<Decimal> marketValue;
    std::optional<Decimal> unrealized;
    std::optional<Decimal> unrealizedPct;
    std::optional<Decimal> weight;  // only in the summary's list
    std::optional<Decimal> dayChange;
    std::optional<Decimal> dayChangePct;
    std::optional<Decimal> previousPrice;
    // The cost could not be converted into the base currency (no rate): costBasis then holds 0, which
    // pages must not show as a figure.
    bool costMissing = false;

    // costBasis ÷ quantity as a ratio at 8; 0 when the quantity is not above 0.
    Decimal averageCost() const;
    // The same, absent when the cost is missing.
    std::optional<Decimal> knownAverageCost() const;
};

struct AccountPortfolioResult {
    std::string accountId;
    std::string name;
    std::string currency;  // the base currency
    Decimal cash;
    SharedList<HoldingResult> holdings;  // non-zero positions, shorts included, largest value first
    Decimal marketValue;
    Decimal unrealized;
    Decimal realized;
    Decimal income;

    Decimal totalValue() const { return marketValue + cash; }
};

struct PortfolioSummary {
    std::string baseCurrency;
    LocalDate asOf;
    // Shared between copies: a summary is passed by value through providers and pages.
    SharedList<AccountPortfolioResult> accounts;
    SharedList<HoldingResult> holdings;  // long positions of all accounts, largest value first
    Decimal marketValue;
    Decimal cash;
    Decimal costBasis;
    Decimal unrealized;
    Decimal realized;
    Decimal income;
    bool fxConverted = false;
    bool fxMissing = false;

    Decimal totalValue() const { return marketValue + cash; }
    Decimal totalGain() const { return unrealized + realized + income; }
    // totalGain ÷ costBasis as a ratio at 8; absent when the cost is not above 0.
    std::optional<Decimal> totalGainPct() const;
};

// The quotient, exact when its expansion ends, else cut toward zero after 8 places. The divisor
// must not be 0.
Decimal ratioAt8(const Decimal& numerator, const Decimal& denominator);

// Archived accounts, accounts with an accounting issue, credit cards and (when a set is given)
// accounts outside it are left out; holdings-tracked accounts are included.
PortfolioSummary buildPortfolioSummary(const KernelResult& result,
                                       const std::optional<std::set<std::string>>& accountIds = std::nullopt);
// The same with the accounts priced on that many threads; 0 lets the size of the book decide.
PortfolioSummary buildPortfolioSummaryOnThreads(const KernelResult& result,
                                                const std::optional<std::set<std::string>>& accountIds,
                                                std::size_t threadCount);

// The accounts of the whole summary alone, in its order and with its figures, but with no holdings:
// for a page that shows one line per account. Threads as above.
std::vector<AccountPortfolioResult> buildAccountTotals(const KernelResult& result, std::size_t threadCount = 0);

// A measurement flattened for the report cards.
struct PerformanceMetrics {
    std::optional<double> twr;
    std::optional<double> irr;
    std::optional<double> annualizedTwr;
    std::optional<double> volatility;
    std::optional<double> maxDrawdown;  // the depth as a magnitude (≥ 0)
    Decimal income;
    std::int64_t days = 0;  // whole days from the measured start to its end
    // Some valuation point of the measured series inside the window is not complete.
    bool hasIncompleteValuation = false;
    std::string currency;
    std::optional<double> valueReturn;
    std::optional<double> bookBasisReturn;
    bool holdingsBased = false;
    std::optional<std::string> qualityStatus;  // absent without a summary
    std::vector<std::string> qualityNotes;     // the summary's note codes, in order
    MeasureProfile profile = MeasureProfile::full;
    std::vector<PerformancePoint> points;
};

// Measures an account (or "@scope" without one, over `accountIds` when given) through the kernel's
// memoised performance and flattens the result.
PerformanceMetrics buildPerformanceMetrics(const KernelResult& result, const std::optional<std::string>& accountId,
                                           const std::optional<std::set<std::string>>& accountIds,
                                           const DateTime& start, const DateTime& end,
                                           const std::function<void(const std::string&)>& log, MeasureProfile profile);

// The older valuation path's series: always empty.
legacy::ValuationSeries buildLegacyValuationSeries(const KernelResult& result,
                                                   const std::optional<std::string>& accountId,
                                                   const ValuationSeries* series, const DateTime& start,
                                                   const DateTime& end);

}  // namespace qv
