/*
 * Derives the summary, performance, net worth history and chart series from one shared kernel
 * result. The state holders for portfolio account, range, custom bounds and profile feed the
 * figure providers, which watch their inputs first, wait for the result and, where they use it,
 * the portfolio's account ids, and then build on a worker. The portfolio filter is worked out in
 * two steps, a synchronous answer that compares equal when nothing relevant changed and a future
 * that waits when inputs are not ready. The range turns into dates late, once the result is there,
 * because its start can depend on the first day of a series.
 */
#include "portfolio/data/valuation_providers.h"

#include <QtConcurrent/QtConcurrentRun>

#include "core/config/app_kv_store.h"
#include "core/logging/app_logger.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "kernel/aggregate.h"
#include "kernel/analytics.h"
#include "kernel/kernel_decimal.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/data/cached_projection.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/portfolio_selection.h"

#include <set>

namespace qv {

namespace {

// A different string here would no longer find a benchmark already stored.
constexpr const char* kBenchmarkKey = "performance.benchmark_asset_id";

using ResultPtr = std::shared_ptr<const KernelResult>;
using AccountIds = std::optional<std::vector<std::string>>;

// None and empty differ: none means no filter, while an empty list stays an empty set, a filter
// that no account passes.
std::optional<std::set<std::string>> idSet(const AccountIds& ids) {
    if (!ids) return std::nullopt;
    return std::set<std::string>(ids->begin(), ids->end());
}

// Figures over a large result take from tens to hundreds of milliseconds: a page watching them must not
// stall, so they are computed on a worker. The function captures only what it owns or shares read-only.
template <class F>
auto onWorker(F fn) {
    // The function is moved to the worker together with its captures; a captured ResultPtr keeps
    // the kernel result alive until the figures are built, even if the provider has a newer one by
    // then.
    return QtConcurrent::run(std::move(fn));
}

// The local midnight of the series' first day; none without points.
std::optional<DateTime> seriesStartOf(const ValuationSeries* series) {
    // Takes the first point for the earliest, so the points must be in date order. A null series
    // is what a lookup gives for an account without one.
    if (series == nullptr || series->points.empty()) return std::nullopt;
    return DateTime::fromEpochDay(series->points.front().date.epochDay());
}

}  // namespace

// Named, not anonymous: the providers' lambdas, defined at namespace scope, capture a RangeChoice.
namespace valuation_window {

// The window the range holders choose, as local midnights: the custom bounds win over the range and today.
struct Window {
    DateTime start;
    DateTime end;
};

// Plain values copied out of the holders, so that a continuation or worker can work out the window
// without the Ref.
struct RangeChoice {
    ValuationRange range;
    std::optional<DateTime> customStart;
    std::optional<DateTime> customEnd;

    // Each bound is chosen by itself: with a custom end alone, the start still comes from the
    // range, counted back from `now` and not from that end.
    Window window(const DateTime& now, const std::optional<DateTime>& seriesStart) const {
        const DateTime start = customStart ? *customStart : valuationRangeStart(range, now, seriesStart);
        const DateTime end = customEnd ? *customEnd : now;
        // Both bounds are cut to midnight here, so a custom bound with a time of day, say 15:30,
        // covers the same days as one at 00:00.
        return {start.toLocal().startOfDay(), end.toLocal().startOfDay()};
    }
};

}  // namespace valuation_window

namespace {

using valuation_window::RangeChoice;
using valuation_window::Window;

// Called while the provider is being built, so that a change of any of the three holders computes
// the figure again.
RangeChoice watchRange(Ref& ref) {
    return {ref.watch(valuationRangeProvider), ref.watch(customRangeStartProvider), ref.watch(customRangeEndProvider)};
}

// Expects a local midnight, as the window's bounds are.
LocalDate localDateOf(const DateTime& midnight) {
    return LocalDate::fromEpochDay(midnight.epochDay());
}

std::string summaryLogLine(const PortfolioSummary& s) {
    return "[组合] asOf=" + s.asOf.dayKey() + " total=" + formatDecimalForLog(s.totalValue()) + " " + s.baseCurrency +
           " market=" + formatDecimalForLog(s.marketValue) + " cash=" + formatDecimalForLog(s.cash) +
           " cost=" + formatDecimalForLog(s.costBasis) + " unrealized=" + formatDecimalForLog(s.unrealized) +
           " realized=" + formatDecimalForLog(s.realized) + " income=" + formatDecimalForLog(s.income) +
           " accounts=" + intText(s.accounts.size()) + " holdings=" + intText(s.holdings.size());
}

}  // namespace

// The switch has no default case, so a compiler can warn when a new range is left out. A value
// outside the enum gives the text of oneYear, the range the holder starts with.
std::string toString(ValuationRange range) {
    switch (range) {
    case ValuationRange::oneMonth:
        return "ValuationRange.oneMonth";
    case ValuationRange::threeMonths:
        return "ValuationRange.threeMonths";
    case ValuationRange::sixMonths:
        return "ValuationRange.sixMonths";
    case ValuationRange::oneYear:
        return "ValuationRange.oneYear";
    case ValuationRange::all:
        return "ValuationRange.all";
    }
    return "ValuationRange.oneYear";
}

// An account without a portfolio id counts under the default portfolio. With P1 the default and P2
// another, such an account is listed for P1 and not for P2. The ids keep the order of `accounts`,
// and the list is empty when nothing matches.
std::vector<std::string> accountIdsOfPortfolio(const std::string& selected,
                                               const std::vector<PortfolioRecord>& portfolios,
                                               const std::vector<AccountRecord>& accounts) {
    std::optional<std::string> defaultId;
    // The first portfolio marked as default wins if several are.
    for (const auto& p : portfolios) {
        if (p.isDefault) {
            defaultId = p.id;
            break;
        }
    }
    std::vector<std::string> ids;
    for (const auto& a : accounts) {
        // Without a default portfolio `defaultId` is empty and equals no selection, so accounts
        // without a portfolio id are then in none.
        const bool member = a.portfolioId ? *a.portfolioId == selected : defaultId == selected;
        if (member) ids.push_back(a.id);
    }
    return ids;
}

// The named ranges are fixed counts of days, not calendar months: one month back from 31 March is
// 1 March, 30 days earlier. `seriesStart` matters for the range `all` alone.
DateTime valuationRangeStart(ValuationRange range, const DateTime& now, const std::optional<DateTime>& seriesStart) {
    // Calendar days: a range across a clock change still starts at a midnight.
    const DateTime today = now.toLocal().startOfDay();
    switch (range) {
    case ValuationRange::oneMonth:
        return today.addCalendarDays(-30);
    case ValuationRange::threeMonths:
        return today.addCalendarDays(-90);
    case ValuationRange::sixMonths:
        return today.addCalendarDays(-180);
    case ValuationRange::oneYear:
        return today.addCalendarDays(-365);
    case ValuationRange::all:
        break;
    }
    // Without a first day, `all` falls back to the length of one year.
    if (!seriesStart) return today.addCalendarDays(-365);
    // The window opens one day ahead of the first point: a series beginning on 10 January starts
    // at 9 January.
    const DateTime before = seriesStart->toLocal().startOfDay().addCalendarDays(-1);
    // A series that begins later than tomorrow would put the start after today, so the start is
    // held at today.
    return before > today ? today : before;
}

const StateProvider<ValuationRange> valuationRangeProvider{"valuationRangeProvider",
                                                           [](Ref&) { return ValuationRange::oneYear; }};

// None means no single account is chosen; the figures that watch this then go by the portfolio or
// the whole scope.
const StateProvider<std::optional<std::string>> selectedPortfolioAccountProvider{
    "selectedPortfolioAccountProvider", [](Ref&) { return std::optional<std::string>(); }};

// None leaves the start to the range; a value here overrides it, whatever range is chosen.
const StateProvider<std::optional<DateTime>> customRangeStartProvider{"customRangeStartProvider",
                                                                      [](Ref&) { return std::optional<DateTime>(); }};

// None ends the window today.
const StateProvider<std::optional<DateTime>> customRangeEndProvider{"customRangeEndProvider",
                                                                    [](Ref&) { return std::optional<DateTime>(); }};

const StateProvider<MeasureProfile> performanceProfileProvider{"performanceProfileProvider",
                                                               [](Ref&) { return MeasureProfile::full; }};

namespace {

// The filter's answer from the inputs as they stand; `known` is false while an input has no value
// yet (or reloads, or failed). It notifies only when the answer changes: an account renamed or a
// balance touched leaves the filter, and every figure that waits on it, as it was.
struct PortfolioAccountIdsAnswer {
    bool known = false;
    AccountIds ids;
    // Compares `known` and the ids together, order included; equality here is what holds back a
    // notification when the inputs were recomputed to the same answer.
    friend bool operator==(const PortfolioAccountIdsAnswer&, const PortfolioAccountIdsAnswer&) = default;
};

const Provider<PortfolioAccountIdsAnswer> portfolioAccountIdsAnswerProvider{
    "portfolioAccountIdsAnswerProvider", [](Ref& ref) {
        const auto selected = ref.watch(selectedPortfolioProvider);
        // Returns before the lists are watched, so without a selection a loading or failed list
        // does not hold up the filter.
        if (!selected) return PortfolioAccountIdsAnswer{true, std::nullopt};
        const auto portfolios = ref.watch(portfoliosProvider);
        // Loading is tested besides the value, because a reload can still carry the previous rows,
        // and those must not pass for the current answer.
        if (portfolios.isLoading() || !portfolios.valueOrNull() || portfolios.hasError())
            return PortfolioAccountIdsAnswer{};
        const std::vector<PortfolioRecord>& live = *portfolios.valueOrNull();
        // A selection that names no live portfolio (deleted here or elsewhere) covers everything.
        if (isStalePortfolioSelection(*selected, live)) return PortfolioAccountIdsAnswer{true, std::nullopt};
        // Watched only once the selection is known to be live, as the accounts do not matter
        // before that.
        const auto accounts = ref.watch(accountsProvider);
        if (accounts.isLoading() || !accounts.valueOrNull() || accounts.hasError()) return PortfolioAccountIdsAnswer{};
        return PortfolioAccountIdsAnswer{true, accountIdsOfPortfolio(*selected, live, *accounts.valueOrNull())};
    }};

}  // namespace

const FutureProvider<std::optional<std::vector<std::string>>> portfolioAccountIdsProvider{
    "portfolioAccountIdsProvider", [](Ref& ref) -> QFuture<std::optional<std::vector<std::string>>> {
        const PortfolioAccountIdsAnswer answer = ref.watch(portfolioAccountIdsAnswerProvider);
        // A known answer is given as a finished future, so the figures need not wait for the lists
        // again.
        if (answer.known) return readyFuture(answer.ids);
        // Until every input has a value (or when one failed) the answer follows their next outcomes.
        const auto selected = ref.read(selectedPortfolioProvider);
        if (!selected) return readyFuture(std::optional<std::vector<std::string>>());
        // Both futures are taken now, since the continuations run after this function has returned
        // and should not use the Ref.
        auto portfolios = ref.read(portfoliosProvider.future());
        auto accounts = ref.read(accountsProvider.future());
        QObject* context = ref.context();
        return continueOn(portfolios, context, [accounts, context, id = *selected](const auto& live) {
            if (isStalePortfolioSelection(id, live)) return readyFuture(std::optional<std::vector<std::string>>());
            // `live` is copied into the inner continuation because the reference ends with the
            // outer one, possibly before the accounts arrive.
            return continueOn(accounts, context, [live, id](const std::vector<AccountRecord>& rows) {
                return std::optional<std::vector<std::string>>(accountIdsOfPortfolio(id, live, rows));
            });
        });
    }};

// The chosen account comes first, then the whole scope when there is no filter, then a sum over
// the filter's accounts. The pointer leads into `result` or into `storage`, so both must outlive
// its use. It is null when the chosen account has no series.
const ValuationSeries* chartSeriesOf(const KernelResult& result, const AccountIds& accountIds,
                                     const std::optional<std::string>& selectedAccount,
                                     std::optional<ValuationSeries>& storage) {
    if (selectedAccount) return result.accountSeries().find(*selectedAccount);
    if (!accountIds) return &result.scopeSeries();
    SharedPartsMap<ValuationSeries> filtered;
    for (const std::string& id : *accountIds) {
        // Accounts without a series are left out of the sum, and the others are shared with the
        // result instead of copied.
        if (auto series = result.accountSeries().entry(id)) filtered.share(std::move(series));
    }
    // The sum exists nowhere in the result, so the caller's storage has to own it.
    storage = aggregateProjectionSeries(filtered, result.facts().policy.baseCurrency);
    return &*storage;
}

const FutureProvider<PortfolioSummary> portfolioSummaryProvider{
    "portfolioSummaryProvider", [](Ref& ref) -> QFuture<PortfolioSummary> {
        // Both inputs are asked for before either is awaited, so that they load side by side and
        // both count as dependencies from the start.
        auto results = ref.watch(kernelResultProvider.future());
        auto accountIds = ref.watch(portfolioAccountIdsProvider.future());
        // Read rather than watched, so the logger is no reason to build the summary again.
        const AppLogger logger = ref.read(taggedLoggerProvider("组合"));
        QObject* context = ref.context();
        return continueOn(results, context, [accountIds, context, logger](const ResultPtr& result) {
            return continueOn(accountIds, context, [result, logger](const AccountIds& ids) {
                return onWorker([result, logger, ids] {
                    // Built and logged on the worker, so one line is written for each summary
                    // computed, not for each page that shows it.
                    PortfolioSummary summary = buildPortfolioSummary(*result, idSet(ids));
                    logger.info(summaryLogLine(summary));
                    return summary;
                });
            });
        });
    }};

// Watches all its inputs up front; the nested continuations then use the copies they captured and
// the outcomes of the two futures.
const FutureProvider<PerformanceMetrics> performanceMetricsProvider{
    "performanceMetricsProvider", [](Ref& ref) -> QFuture<PerformanceMetrics> {
        auto results = ref.watch(kernelResultProvider.future());
        auto accountIds = ref.watch(portfolioAccountIdsProvider.future());
        const RangeChoice range = watchRange(ref);
        const auto selected = ref.watch(selectedPortfolioAccountProvider);
        const MeasureProfile profile = ref.watch(performanceProfileProvider);
        const AppLogger logger = ref.watch(taggedLoggerProvider("绩效"));
        const auto clock = ref.watch(clockProvider);
        QObject* context = ref.context();
        return continueOn(results, context, [=](const ResultPtr& result) {
            return continueOn(accountIds, context, [=](const AccountIds& ids) {
                // The clock is asked once both inputs have arrived, so a long wait across midnight
                // still ends the window on the current day.
                const DateTime now = clock->now().toLocal();
                return onWorker([=] {
                    // Looked up here for its first day alone; the metrics take their data from the
                    // result. An account without a series gives null, and the range `all` then
                    // covers 365 days.
                    const ValuationSeries* series =
                        selected ? result->accountSeries().find(*selected) : &result->scopeSeries();
                    const Window w = range.window(now, seriesStartOf(series));
                    // A selected account wins over the portfolio filter.
                    const auto filter = selected ? std::nullopt : idSet(ids);
                    const auto log = [logger](const std::string& text) { logger.info("[绩效] " + text); };
                    return buildPerformanceMetrics(*result, selected, filter, w.start, w.end, log, profile);
                });
            });
        });
    }};

// Covers the whole scope: neither the portfolio filter nor the selected account is watched, so
// changing them does not compute it again.
const FutureProvider<NetWorthHistory> netWorthHistoryProvider{
    "netWorthHistoryProvider", [](Ref& ref) -> QFuture<NetWorthHistory> {
        auto results = ref.watch(kernelResultProvider.future());
        const RangeChoice range = watchRange(ref);
        const auto clock = ref.watch(clockProvider);
        return continueOn(results, ref.context(), [=](const ResultPtr& result) {
            const DateTime now = clock->now().toLocal();
            return onWorker([=] {
                const Window w = range.window(now, seriesStartOf(&result->scopeSeries()));
                // The history takes calendar days, so the window's midnights are turned into dates
                // first.
                return buildNetWorthHistory(*result, localDateOf(w.start), localDateOf(w.end));
            });
        });
    }};

const FutureProvider<legacy::ValuationSeries> valuationSeriesProvider{
    "valuationSeriesProvider", [](Ref& ref) -> QFuture<legacy::ValuationSeries> {
        auto results = ref.watch(kernelResultProvider.future());
        auto accountIds = ref.watch(portfolioAccountIdsProvider.future());
        const RangeChoice range = watchRange(ref);
        const auto selected = ref.watch(selectedPortfolioAccountProvider);
        const auto clock = ref.watch(clockProvider);
        QObject* context = ref.context();
        return continueOn(results, context, [=](const ResultPtr& result) {
            return continueOn(accountIds, context, [=](const AccountIds& ids) {
                const DateTime now = clock->now().toLocal();
                return onWorker([=] {
                    // Lives in the worker's own call, so a summed series that `series` points to
                    // stays valid until the chart series is built.
                    std::optional<ValuationSeries> storage;
                    const ValuationSeries* series = chartSeriesOf(*result, ids, selected, storage);
                    // The first day is that of the series drawn, so under `all` a portfolio's
                    // chart opens a day before its own first point, not the scope's.
                    const Window w = range.window(now, seriesStartOf(series));
                    // `series` may be null here, when the selected account has none.
                    return buildLegacyValuationSeries(*result, selected, series, w.start, w.end);
                });
            });
        });
    }};

// Follows the stored key, so a new choice arrives without a restart. A missing or blank value
// counts as no benchmark, and spaces around an id are dropped: " X1 " gives "X1".
const StreamProvider<std::optional<std::string>> benchmarkAssetIdProvider{
    "benchmarkAssetIdProvider", [](Ref& ref) {
        return ref.watch(appKvStoreProvider)->watch(kBenchmarkKey).map([](const std::optional<std::string>& stored) {
            if (!stored || isBlank(*stored)) return std::optional<std::string>();
            return std::optional<std::string>(trim(*stored));
        });
    }};

}  // namespace qv
