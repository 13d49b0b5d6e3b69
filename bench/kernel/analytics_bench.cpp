// Measurement and the report analytics over a computed result of the 10-year generated ledger:
// "@scope" performance at full depth, allocation, net-worth history, daily P&L and income.

#include <benchmark/benchmark.h>

#include "kernel/aggregate.h"
#include "kernel/analytics.h"
#include "kernel/ledger_generator.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"

namespace qv::bench {
namespace {

// The ledger is generated and computed once, on the first call, and the benchmarks here share the
// result by const reference. Each of them calls this before its loop, so whichever runs first pays
// for the computation outside its timing.
const KernelResult& computed() {
    static const KernelResult result = [] {
        KernelRunRequest request;
        request.input = generateLedger().input;
        return PortfolioKernel::compute(
            request, [](const std::string&) {}, [](const KernelProgress&) {});
    }();
    return result;
}

void BM_PerformanceFullScope(benchmark::State& state) {
    const KernelResult& result = computed();
    // A different instant on the as-of day every time: the same figures, never a memo hit.
    const DateTime end = DateTime::fromEpochDay(result.facts().policy.asOf.epochDay()).addMicroseconds(3'600'000'000);
    // The base instant is 3,600,000,000 µs, one hour, into the as-of day. The offset is raised
    // before use, so the five iterations ask for 1 to 5 µs past that hour and stay well within the
    // day. It has to change inside the loop, or the later iterations would repeat the first
    // request.
    std::int64_t offset = 0;
    std::size_t points = 0;
    for (auto _ : state) {
        const auto p = PortfolioKernel::performance(result, MeasureProfile::full, kScopeId,
                                                    {.end = end.addMicroseconds(++offset)});
        points = p->points.size();
        benchmark::DoNotOptimize(p);
    }
    state.counters["days"] = static_cast<double>(points);
    state.counters["events"] = static_cast<double>(result.ledger().events.size());
}
BENCHMARK(BM_PerformanceFullScope)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Allocation(benchmark::State& state) {
    const KernelResult& result = computed();
    // Allocation needs the summary as input; building it before the loop keeps its cost out of the
    // figure.
    const PortfolioSummary summary = buildPortfolioSummary(result);
    for (auto _ : state) benchmark::DoNotOptimize(buildAllocation(result, summary));
}
BENCHMARK(BM_Allocation)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NetWorthHistory(benchmark::State& state) {
    const KernelResult& result = computed();
    // The history is built anew from the same result in each iteration, and DoNotOptimize keeps
    // the otherwise unused value from being dropped.
    for (auto _ : state) benchmark::DoNotOptimize(buildNetWorthHistory(result));
}
BENCHMARK(BM_NetWorthHistory)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DailyPnl(benchmark::State& state) {
    const KernelResult& result = computed();
    // Both optional arguments are left empty, so the figure holds for the call without them.
    for (auto _ : state) benchmark::DoNotOptimize(buildDailyPnl(result, std::nullopt, std::nullopt));
}
BENCHMARK(BM_DailyPnl)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IncomeSummary(benchmark::State& state) {
    const KernelResult& result = computed();
    // Reads only the shared result, so the order in which these benchmarks run does not change its
    // input.
    for (auto _ : state) benchmark::DoNotOptimize(buildIncomeSummary(result));
}
BENCHMARK(BM_IncomeSummary)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace qv::bench
