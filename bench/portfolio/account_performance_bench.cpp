// The account performance page's work: the summary of every account and each account's return over
// a year, for 50 accounts over 10 years. Cold: a new window every time, so every measure runs. Same
// day: a rebuild later the same day, when the end of the day is the end and the result's memo answers.
// The whole summary (what the page built before it took the accounts' totals alone), the totals alone
// and the fifty measures alone (one after the other) show where the time goes.
// Each reports the peak resident memory its runs add to the result they read (peak_MiB).
// Run: qv_bench --benchmark_filter=AccountPerformance

#include <benchmark/benchmark.h>

#include "features/reports/presentation/account_performance_model.h"
#include "kernel/account_measures.h"
#include "kernel/aggregate.h"
#include "kernel/ledger_generator.h"
#include "kernel/memory_probe.h"
#include "kernel/portfolio_kernel.h"

namespace qv::bench {
namespace {

const KernelResult& fiftyAccounts() {
    static const KernelResult result = [] {
        LedgerSpec spec;
        spec.accounts = 50;
        spec.years = 10;
        KernelRunRequest request;
        request.input = generateLedger(spec).input;
        return PortfolioKernel::compute(
            request, [](const std::string&) {}, [](const KernelProgress&) {});
    }();
    return result;
}

DateTime asOfNoon(const KernelResult& result, int daysLater) {
    const CivilDate c = result.facts().policy.asOf.civil();
    return DateTime::local(static_cast<int>(c.year), c.month, c.day, 12).addCalendarDays(daysLater);
}

void BM_AccountPerformanceCold(benchmark::State& state) {
    const KernelResult& result = fiftyAccounts();
    const std::int64_t baseline = MemoryProbe::currentKiB();
    MemoryProbe::resetPeak();
    int day = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto out = buildAccountPerformance(result, ValuationRange::oneYear, asOfNoon(result, --day));
        rows = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["accounts"] = static_cast<double>(rows);
    state.counters["peak_MiB"] = static_cast<double>(MemoryProbe::peakKiB() - baseline) / 1024.0;
}
BENCHMARK(BM_AccountPerformanceCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AccountPerformanceSameDay(benchmark::State& state) {
    const KernelResult& result = fiftyAccounts();
    const std::int64_t baseline = MemoryProbe::currentKiB();
    MemoryProbe::resetPeak();
    benchmark::DoNotOptimize(buildAccountPerformance(result, ValuationRange::oneYear, asOfNoon(result, 0)));
    int minute = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            buildAccountPerformance(result, ValuationRange::oneYear, asOfNoon(result, 0).addSeconds(60 * ++minute)));
    state.counters["peak_MiB"] = static_cast<double>(MemoryProbe::peakKiB() - baseline) / 1024.0;
}
BENCHMARK(BM_AccountPerformanceSameDay)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_AccountPerformanceSummaryOnly(benchmark::State& state) {
    const KernelResult& result = fiftyAccounts();
    const std::int64_t baseline = MemoryProbe::currentKiB();
    MemoryProbe::resetPeak();
    for (auto _ : state) benchmark::DoNotOptimize(buildPortfolioSummary(result));
    state.counters["peak_MiB"] = static_cast<double>(MemoryProbe::peakKiB() - baseline) / 1024.0;
}
BENCHMARK(BM_AccountPerformanceSummaryOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AccountPerformanceTotalsOnly(benchmark::State& state) {
    const KernelResult& result = fiftyAccounts();
    const std::int64_t baseline = MemoryProbe::currentKiB();
    MemoryProbe::resetPeak();
    for (auto _ : state) benchmark::DoNotOptimize(buildAccountTotals(result));
    state.counters["peak_MiB"] = static_cast<double>(MemoryProbe::peakKiB() - baseline) / 1024.0;
}
BENCHMARK(BM_AccountPerformanceTotalsOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AccountPerformanceMeasuresOnly(benchmark::State& state) {
    const KernelResult& result = fiftyAccounts();
    const PortfolioSummary summary = buildPortfolioSummary(result);
    const std::int64_t baseline = MemoryProbe::currentKiB();
    MemoryProbe::resetPeak();
    int day = -1000;  // windows no other case has measured
    for (auto _ : state) {
        const ReportWindow w = reportWindow(result, ValuationRange::oneYear, asOfNoon(result, --day));
        const AccountMeasures measures(result);
        for (const auto& a : summary.accounts)
            benchmark::DoNotOptimize(
                measures.performance(MeasureProfile::summary, a.accountId, {.start = w.start, .end = w.end}));
    }
    state.counters["peak_MiB"] = static_cast<double>(MemoryProbe::peakKiB() - baseline) / 1024.0;
}
BENCHMARK(BM_AccountPerformanceMeasuresOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace qv::bench
