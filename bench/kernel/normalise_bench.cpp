// Normalisation and surface building over the generated ledger: time per run, and the peak
// resident memory the stage adds above what the process held before it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "kernel/compile.h"
#include "kernel/ledger_generator.h"
#include "kernel/memory_probe.h"
#include "kernel/surfaces.h"

namespace qv::bench {
namespace {

// Generated on the first call and kept for the process. The benchmarks here reach it, directly or
// through facts(), before their timed loops, so generation never counts as a run. The printf sits
// inside the initialiser, so the sizes are printed once however many benchmarks run.
const GeneratedLedger& ledger() {
    static const GeneratedLedger generated = [] {
        const auto start = std::chrono::steady_clock::now();
        GeneratedLedger g = generateLedger();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("ledger: %zu accounts, %zu assets, %zu activities, %zu quotes, %zu rates (%.1f s)\n",
                    g.input.accounts.size(), g.input.assets.size(), g.input.activities.size(), g.input.quotes.size(),
                    g.input.fxRates.size(), seconds);
        return g;
    }();
    return generated;
}

// Normalised once from ledger() and shared by the surface, compile and lookup benchmarks. They
// call it before reading their memory baseline, so the facts count as already held and not as part
// of the stage.
const CanonicalFacts& facts() {
    static const CanonicalFacts normalized = normalizeKernelFacts(ledger().input);
    return normalized;
}

// Takes the resident size read just before resetPeak(). With a baseline of 204,800 KiB and a peak
// of 256,000 KiB it reports peak_MiB 250 and stage_peak_MiB 50. Call it straight after the loop,
// since anything allocated in between could raise the peak.
void reportPeak(benchmark::State& state, std::int64_t baselineKiB) {
    state.counters["peak_MiB"] = static_cast<double>(MemoryProbe::peakKiB()) / 1024.0;
    state.counters["stage_peak_MiB"] = static_cast<double>(MemoryProbe::peakKiB() - baselineKiB) / 1024.0;
}

void BM_KernelNormalize(benchmark::State& state) {
    const KernelFactsInput& input = ledger().input;
    // The order matters: fetch the input, read the current size, then reset the peak. Otherwise
    // the peak left by generating the ledger would be charged to normalisation.
    const std::int64_t baseline = MemoryProbe::currentKiB();
    MemoryProbe::resetPeak();
    std::size_t kept = 0;
    for (auto _ : state) {
        // The result dies at the end of each iteration, so freeing it is timed, and the peak
        // covers one result at a time, not three.
        CanonicalFacts out = normalizeKernelFacts(input);
        kept = out.activities.size() + out.quotes.size() + out.fxRates.size();
        benchmark::DoNotOptimize(kept);
    }
    reportPeak(state, baseline);
    state.counters["facts"] = static_cast<double>(kept);
}
BENCHMARK(BM_KernelNormalize)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_KernelResolveSurfaces(benchmark::State& state) {
    const CanonicalFacts& f = facts();
    // Filled by position: activities, as-of day, rates, quotes. It is built once outside the loop,
    // so only resolveSurfaces is timed.
    const SurfacesInput input{f.activities, f.policy.asOf, f.fxRates, f.quotes};
    const std::int64_t baseline = MemoryProbe::currentKiB();
    MemoryProbe::resetPeak();
    std::size_t adjusted = 0;
    for (auto _ : state) {
        ResolvedSurfaces s = resolveSurfaces(input);
        adjusted = s.adjustedSplits.size();
        benchmark::DoNotOptimize(adjusted);
    }
    reportPeak(state, baseline);
    state.counters["adjusted_splits"] = static_cast<double>(adjusted);
}
BENCHMARK(BM_KernelResolveSurfaces)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_KernelCompile(benchmark::State& state) {
    const CanonicalFacts& f = facts();
    const std::int64_t baseline = MemoryProbe::currentKiB();
    MemoryProbe::resetPeak();
    std::size_t pairs = 0;
    for (auto _ : state) {
        CompiledLedger ledger = compileLedger(f);
        pairs = ledger.transferPairs.size();
        benchmark::DoNotOptimize(pairs);
    }
    reportPeak(state, baseline);
    state.counters["pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_KernelCompile)->Unit(benchmark::kMillisecond)->Iterations(3);

// What valuation does many times per day: a price and a rate to the base currency per asset.
void BM_KernelSurfaceLookups(benchmark::State& state) {
    const CanonicalFacts& f = facts();
    // Resolved once before timing starts; the loop measures lookups alone.
    const ResolvedSurfaces s = resolveSurfaces({f.activities, f.policy.asOf, f.fxRates, f.quotes});
    std::vector<std::pair<std::string, std::string>> assets;
    for (const auto& [id, asset] : f.assets) assets.emplace_back(id, asset.quoteCurrency);
    const LocalDate first = ledger().firstDay;
    std::int64_t found = 0;
    for (auto _ : state) {
        // One date a week over ten 365-day years: days 0, 7, … 3647, which makes 522 dates.
        for (int day = 0; day < 3650; day += 7) {
            const LocalDate date = first.addDays(day);
            for (const auto& [id, currency] : assets) {
                // An asset with no quote on or before the date skips the rate lookup.
                if (const QuoteObservation* q = s.quotes.latestOnOrBefore(id, date)) {
                    // Adding the sign makes the total depend on every rate found, so the lookups
                    // cannot be optimised away. A missing rate adds nothing.
                    if (auto rate = s.fx.rate(q->currency, "USD", date)) found += rate->sign();
                }
            }
        }
    }
    benchmark::DoNotOptimize(found);
    // 3650 / 7 + 1 = 522 must match the number of dates in the loop. Each asset and date counts as
    // one item whether or not a quote was found: 500 assets give 261,000 items per iteration.
    state.SetItemsProcessed(state.iterations() * (3650 / 7 + 1) * static_cast<std::int64_t>(assets.size()));
}
BENCHMARK(BM_KernelSurfaceLookups)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qv::bench
namespace qv::bench {
namespace {
// Where normalisation spends its time: 0 = activities only, 1 = quotes only, 2 = rates only.
void BM_KernelNormalizeParts(benchmark::State& state) {
    // A copy, because the shared ledger must stay whole for the other benchmarks. Accounts, assets
    // and policy stay in all three cases; only the long lists are cleared, before timing starts.
    KernelFactsInput part = ledger().input;
    if (state.range(0) == 0) {
        part.quotes.clear();
        part.fxRates.clear();
    }
    if (state.range(0) == 1) {
        part.activities.clear();
        part.fxRates.clear();
    }
    if (state.range(0) == 2) {
        part.activities.clear();
        part.quotes.clear();
    }
    for (auto _ : state) {
        CanonicalFacts out = normalizeKernelFacts(part);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_KernelNormalizeParts)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qv::bench
