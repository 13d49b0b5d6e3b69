// The whole kernel over the generated ledger: a full compute with valuation (time and the peak
// resident memory it adds), the valuation stage alone, and an incremental run that refolds one
// account from its latest keyframe, at 100,000 and 300,000 activities. Each ledger's diagnostics
// are printed once, by code: the generator means to provoke none.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include "kernel/ledger_generator.h"
#include "kernel/memory_probe.h"
#include "kernel/portfolio_kernel.h"

namespace qv::bench {
namespace {

KernelRunRequest requestOf(int activities) {
    KernelRunRequest request;
    request.input = sharedLedgerOf(activities).input;
    return request;
}

void printDiagnostics(const KernelResult& result, int activities) {
    static std::map<int, bool> printed;
    if (printed[activities]) return;
    printed[activities] = true;
    std::map<std::string, int> counts;
    // Normalisation's diagnostics come twice (also at the head of the projection's); count them once.
    const std::size_t repeated = result.facts().diagnostics.size();
    for (std::size_t i = repeated; i < result.diagnostics().size(); ++i) {
        const KernelDiagnostic& d = result.diagnostics()[i];
        ++counts[std::string(memberName(d.code)) + "/" + std::string(memberName(d.severity))];
    }
    for (const ActivityIssue& issue : result.issues()) ++counts["issue:" + std::string(memberName(issue.kind))];
    std::printf("ledger of %d activities: %zu events, %zu diagnostics (normalisation's counted once), %zu issues\n",
                activities, result.ledger().events.size(), result.diagnostics().size() - repeated,
                result.issues().size());
    for (const auto& [code, count] : counts) std::printf("  %-40s %d\n", code.c_str(), count);
}

void BM_KernelComputeFull(benchmark::State& state) {
    const int activities = static_cast<int>(state.range(0));
    const KernelRunRequest request = requestOf(activities);
    const std::int64_t baseline = MemoryProbe::currentKiB();
    MemoryProbe::resetPeak();
    std::size_t days = 0;
    for (auto _ : state) {
        KernelResult result = PortfolioKernel::compute(request, [](const std::string&) {}, {});
        days = result.scopeSeries().points.size();
        state.PauseTiming();
        printDiagnostics(result, activities);
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = static_cast<double>(MemoryProbe::peakKiB() - baseline) / 1024.0;
    state.counters["scope_days"] = static_cast<double>(days);
}
// CPU time is the whole process's: valuation spreads accounts over threads.
BENCHMARK(BM_KernelComputeFull)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime();

// The stages before valuation, run once.
struct Staged {
    CanonicalFacts facts;
    CompiledLedger ledger;
    ResolvedSurfaces surfaces;
    ProjectionBundle bundle;
};

const Staged& stagedOf(int activities) {
    static std::map<int, std::unique_ptr<Staged>> staged;
    auto& slot = staged[activities];
    if (!slot) {
        slot = std::make_unique<Staged>();
        slot->facts = normalizeKernelFacts(sharedLedgerOf(activities).input);
        slot->ledger = compileLedger(slot->facts);
        slot->surfaces =
            resolveSurfaces({slot->facts.activities, slot->facts.policy.asOf, slot->facts.fxRates, slot->facts.quotes});
        ProjectionRequest request;
        request.facts = &slot->facts;
        request.ledger = &slot->ledger;
        request.surfaces = &slot->surfaces;
        slot->bundle = projectLedger(request, [](const std::string&) {}, {});
    }
    return *slot;
}

void BM_KernelValue(benchmark::State& state) {
    const Staged& s = stagedOf(static_cast<int>(state.range(0)));
    const std::int64_t baseline = MemoryProbe::currentKiB();
    MemoryProbe::resetPeak();
    std::size_t points = 0;
    for (auto _ : state) {
        ValueBundle values =
            valuePortfolio({&s.facts, &s.ledger, &s.bundle, &s.surfaces, false, static_cast<int>(state.range(1))});
        points = 0;
        for (const auto& [id, series] : values.accountSeries) points += series.points.size();
        benchmark::DoNotOptimize(points);
    }
    state.counters["stage_peak_MiB"] = static_cast<double>(MemoryProbe::peakKiB() - baseline) / 1024.0;
    state.counters["account_days"] = static_cast<double>(points);
    double positionDays = 0;
    for (const auto& [id, list] : s.bundle.accountSnapshots) {
        for (const DailyAccountSnapshot& snapshot : list)
            positionDays += static_cast<double>(snapshot.positions->size());
    }
    state.counters["position_days"] = positionDays;
}
// Second argument: threads (0 = as many as the machine offers, 1 = on the calling thread).
BENCHMARK(BM_KernelValue)
    ->Args({20'000, 1})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->MeasureProcessCPUTime();

// One account refolded from its latest keyframe before the as-of day, as the pipeline does after
// an edit: its projection and its valuation, over facts that name only that account.
void BM_KernelIncremental(benchmark::State& state) {
    const Staged& s = stagedOf(static_cast<int>(state.range(0)));
    const std::string accountId = s.facts.accounts.begin()->first;
    const auto& frames = *s.bundle.keyframes.find(accountId);
    auto frame = frames.lower_bound(s.facts.policy.asOf.epochDay());
    if (frame != frames.begin()) --frame;
    CanonicalFacts facts = s.facts;
    InsertionOrderedMap<KernelAccount> only;
    only.put(accountId, *s.facts.accounts.find(accountId));
    facts.accounts = only;
    ProjectionRequest request;
    request.facts = &facts;
    request.ledger = &s.ledger;
    request.surfaces = &s.surfaces;
    request.seedStates.put(accountId, frame->second);
    request.startDates.put(accountId, LocalDate::fromEpochDay(frame->first + 1));
    std::size_t points = 0;
    for (auto _ : state) {
        ProjectionBundle bundle = projectLedger(request, [](const std::string&) {}, {});
        ValueBundle values = valuePortfolio({&facts, &s.ledger, &bundle, &s.surfaces, false});
        points = values.accountSeries.find(accountId)->points.size();
        benchmark::DoNotOptimize(points);
    }
    state.counters["days"] = static_cast<double>(points);
}
BENCHMARK(BM_KernelIncremental)->Arg(100'000)->Arg(300'000)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace qv::bench
