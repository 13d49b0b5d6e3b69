#pragma once

#include "core/time/date_time.h"
#include "platform/state/provider.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

enum class MeasureProfile : std::uint8_t;
class KernelResult;
struct AccountRecord;
struct NetWorthHistory;
struct PerformanceMetrics;
struct PortfolioRecord;
struct PortfolioSummary;
struct ValuationSeries;
namespace legacy {
struct ValuationSeries;
}

// The span of days the portfolio pages show, longest last.
enum class ValuationRange : std::uint8_t { oneMonth, threeMonths, sixMonths, oneYear, all };

// "ValuationRange.oneYear".
std::string toString(ValuationRange range);

// The first day of the range ending today (the local day of now): 30, 90, 180 or 365 calendar days back;
// for all, the day before the series' first day (today when that is later), or 365 days back without a
// series. A local midnight.
DateTime valuationRangeStart(ValuationRange range, const DateTime& now,
                             const std::optional<DateTime>& seriesStart = std::nullopt);

// The choices the pages make; memory only, initially one year, the whole portfolio, no custom bounds and
// the full measurement.
extern const StateProvider<ValuationRange> valuationRangeProvider;
extern const StateProvider<std::optional<std::string>> selectedPortfolioAccountProvider;
extern const StateProvider<std::optional<DateTime>> customRangeStartProvider;
extern const StateProvider<std::optional<DateTime>> customRangeEndProvider;
extern const StateProvider<MeasureProfile> performanceProfileProvider;

// The ids of the live, unarchived accounts of the selected portfolio, in account order (the default
// portfolio also owns the accounts without one); none when no portfolio is selected, meaning all.
extern const FutureProvider<std::optional<std::vector<std::string>>> portfolioAccountIdsProvider;

// The benchmark asset the performance pages compare with, from the database's settings; none when unset
// or blank.
extern const StreamProvider<std::optional<std::string>> benchmarkAssetIdProvider;

// The summary of the current kernel result over the accounts of the selected portfolio.
extern const FutureProvider<PortfolioSummary> portfolioSummaryProvider;
// The measurement over the chosen range: of the selected account alone, else of the selected portfolio.
extern const FutureProvider<PerformanceMetrics> performanceMetricsProvider;
// Net worth day by day over the chosen range, always of every account.
extern const FutureProvider<NetWorthHistory> netWorthHistoryProvider;
// The chart series over the chosen range: of the selected account, else of the selected portfolio.
extern const FutureProvider<legacy::ValuationSeries> valuationSeriesProvider;

// The series the chart is drawn from: the selected account's own series (even outside the filter); else the
// whole portfolio's without a filter; else the day-by-day sum of the filtered accounts' series in the base
// currency, built into `storage`. Null when the selected account has no series.
const ValuationSeries* chartSeriesOf(const KernelResult& result,
                                     const std::optional<std::vector<std::string>>& accountIds,
                                     const std::optional<std::string>& selectedAccount,
                                     std::optional<ValuationSeries>& storage);

// The ids of `accounts`, in order, that belong to the portfolio `selected`; the default portfolio also owns
// the accounts that have none.
std::vector<std::string> accountIdsOfPortfolio(const std::string& selected,
                                               const std::vector<PortfolioRecord>& portfolios,
                                               const std::vector<AccountRecord>& accounts);

}  // namespace qv
