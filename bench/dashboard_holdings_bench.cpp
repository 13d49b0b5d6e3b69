// The holdings, weight and data overview widgets' builders over the computed ledger of the profit-and-
// loss benchmarks (10 years, 20 accounts, 300 assets, 50,000 activities): one run per request, with the
// kernel's measurement memo warm for the overview as it is after its first build, and the portfolio
// summary shared between the builders as their providers share it.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "core/money/currency_converter.h"
#include "core/money/currency_rules.h"
#include "features/dashboard/holdings_data/data_overview_models.h"
#include "features/dashboard/holdings_data/holdings_models.h"
#include "features/dashboard/holdings_data/holdings_weight_models.h"
#include "kernel/aggregate.h"
#include "kernel/ledger_generator.h"
#include "kernel/portfolio_kernel.h"
#include "kernel/valuation/symbol_volatility.h"
#include "portfolio/domain/account_historical_pnl.h"

namespace qv::bench {
namespace {

const GeneratedLedger& holdingsLedger() {
    static const GeneratedLedger ledger = generateLedger(LedgerSpec{.accounts = 20, .assets = 300, .activities = 50'000});
    return ledger;
}

const std::shared_ptr<const KernelResult>& holdingsResultPtr() {
    static const std::shared_ptr<const KernelResult> result = [] {
        KernelRunRequest request;
        request.input = holdingsLedger().input;
        return std::make_shared<const KernelResult>(PortfolioKernel::compute(
            request, [](const std::string&) {}, [](const KernelProgress&) {}));
    }();
    return result;
}

const KernelResult& holdingsResult() { return *holdingsResultPtr(); }

PnlRateLookup holdingsRates() {
    std::vector<ExchangeRate> rates;
    for (const KernelFxRate& r : holdingsLedger().input.fxRates) rates.push_back({r.from, r.to, r.rate, r.day});
    auto converter = std::make_shared<CurrencyConverter>(rates);
    auto lock = std::make_shared<std::mutex>();
    return [converter, lock](std::string_view from, std::string_view to, const DateTime& day) {
        const std::lock_guard guard(*lock);
        return converter->getRate(normalizeCurrencyCode(from), normalizeCurrencyCode(to), day);
    };
}

void BM_DashboardHoldingsMetrics(benchmark::State& state) {
    const KernelResult& result = holdingsResult();
    const PnlRateLookup rate = holdingsRates();
    const PortfolioSummarySource summaries = sharedPortfolioSummaries(holdingsResultPtr());
    summaries(std::nullopt);  // built once per result, by whichever builder asks first
    std::size_t items = 0;
    for (auto _ : state) {
        const auto metrics = buildHoldingsMetrics(std::nullopt, std::nullopt, rate, result, summaries);
        items = metrics.items.size();
        benchmark::DoNotOptimize(metrics);
    }
    state.counters["positions"] = static_cast<double>(buildPortfolioSummary(result).holdings.size());
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_DashboardHoldingsMetrics)->Unit(benchmark::kMillisecond)->Iterations(20);

// 0: by asset with cash; 1: by account; 2: by risk tier (the volatility index built once, as the provider
// keeps it per kernel result).
void BM_DashboardHoldingsWeight(benchmark::State& state) {
    const KernelResult& result = holdingsResult();
    const PnlRateLookup rate = holdingsRates();
    HoldingsWeightRequest request;
    request.grouping = state.range(0) == 0   ? HoldingsWeightGrouping::asset
                       : state.range(0) == 1 ? HoldingsWeightGrouping::account
                                             : HoldingsWeightGrouping::risk;
    request.cashMode = HoldingsWeightCashMode::include;
    HoldingVolatilityIndex volatility;
    if (request.grouping == HoldingsWeightGrouping::risk) {
        const DateTime noon = DateTime::fromEpochDay(result.facts().policy.asOf.epochDay()) ;
        SymbolVolatilityService service([noon] { return noon; });
        volatility = buildSymbolVolatilityIndex(result, service);
    }
    const PortfolioSummarySource summaries = sharedPortfolioSummaries(holdingsResultPtr());
    summaries(std::nullopt);
    std::size_t slices = 0;
    for (auto _ : state) {
        const auto metrics = buildHoldingsWeightMetrics(rate, request, result, volatility, summaries);
        slices = metrics.slices.size();
        benchmark::DoNotOptimize(metrics);
    }
    state.counters["slices"] = static_cast<double>(slices);
}
BENCHMARK(BM_DashboardHoldingsWeight)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DashboardDataOverview(benchmark::State& state) {
    const KernelResult& result = holdingsResult();
    const PnlRateLookup rate = holdingsRates();
    const DataOverviewRequest request{std::nullopt, "EUR", true};
    const PortfolioSummarySource summaries = sharedPortfolioSummaries(holdingsResultPtr());
    buildDataOverviewMetrics(rate, {}, request, result, summaries);  // warms the measurement memo and summary
    std::size_t selected = 0;
    for (auto _ : state) {
        const auto metrics = buildDataOverviewMetrics(rate, {}, request, result, summaries);
        selected = static_cast<std::size_t>(metrics.selectedAccountCount);
        benchmark::DoNotOptimize(metrics);
    }
    state.counters["accounts"] = static_cast<double>(selected);
}
BENCHMARK(BM_DashboardDataOverview)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace qv::bench

namespace qv::bench {
namespace {

// What every builder above starts from.
void BM_DashboardHoldingsSummaryOnly(benchmark::State& state) {
    const KernelResult& result = holdingsResult();
    for (auto _ : state) benchmark::DoNotOptimize(buildPortfolioSummary(result));
}
BENCHMARK(BM_DashboardHoldingsSummaryOnly)->Unit(benchmark::kMillisecond)->Iterations(20);

// The builders' own work over a summary already made: aggregation and conversion of every position,
// and the asset slices of every position's snapshot.
void BM_DashboardHoldingsOverSummary(benchmark::State& state) {
    const KernelResult& result = holdingsResult();
    const PortfolioSummary summary = buildPortfolioSummary(result);
    const PnlRateLookup rate = holdingsRates();
    HoldingsWeightSnapshot snapshot;
    for (const auto& account : summary.accounts)
        snapshot.accounts.push_back({account.accountId, account.name, account.marketValue, account.cash,
                                     convertWeightHoldings(account.holdings, Decimal("0.9"), {})});
    for (auto _ : state) {
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(
                convertHoldingItems(aggregateHoldings(summary), summary.asOf, summary.baseCurrency, rate, "EUR"));
        } else {
            benchmark::DoNotOptimize(buildHoldingsWeightSlices(HoldingsWeightCashMode::include,
                                                               HoldingsWeightGrouping::asset, snapshot, {}));
        }
    }
    state.counters["positions"] = static_cast<double>(summary.holdings.size());
}
BENCHMARK(BM_DashboardHoldingsOverSummary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace qv::bench
