// Projection over the generated ledger: a full run, and an incremental one that refolds one account
// from its latest keyframe with one new activity. Time per run (and of letting its result go), page
// faults, and the peak resident memory the run adds above what the process held before it.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <map>
#include <memory>

#include "kernel/compile.h"
#include "kernel/ledger_generator.h"
#include "kernel/memory_probe.h"
#include "kernel/normalize.h"
#include "kernel/project.h"
#include "kernel/surfaces.h"

namespace qv::bench {
namespace {

struct Prepared {
    CanonicalFacts facts;
    CompiledLedger ledger;
    ResolvedSurfaces surfaces;
};

Prepared prepare(const KernelFactsInput& input) {
    Prepared p;
    p.facts = normalizeKernelFacts(input);
    p.ledger = compileLedger(p.facts);
    p.surfaces = resolveSurfaces({p.facts.activities, p.facts.policy.asOf, p.facts.fxRates, p.facts.quotes});
    return p;
}

const GeneratedLedger& generated() {
    static const GeneratedLedger g = generateLedger();
    return g;
}

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

const Prepared& full() {
    static const Prepared p = prepare(generated().input);
    return p;
}

// The prepared default ledger of that many activities, made once per process.
const Prepared& preparedOf(int activities) {
    if (static_cast<std::size_t>(activities) == generated().input.activities.size()) return full();
    static std::map<int, std::unique_ptr<Prepared>> made;
    auto& slot = made[activities];
    if (!slot) slot = std::make_unique<Prepared>(prepare(sharedLedgerOf(activities).input));
    return *slot;
}

ProjectionRequest requestFor(const Prepared& p) {
    ProjectionRequest r;
    r.facts = &p.facts;
    r.ledger = &p.ledger;
    r.surfaces = &p.surfaces;
    return r;
}

// Argument: activities.
void BM_KernelProjectFull(benchmark::State& state) {
    const Prepared& p = preparedOf(static_cast<int>(state.range(0)));
    const ProjectionRequest request = requestFor(p);
    const std::int64_t baseline = MemoryProbe::currentKiB();
    MemoryProbe::resetPeak();
    std::size_t snapshots = 0;
    std::size_t disposals = 0;
    double freeMs = 0;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        auto bundle = std::make_unique<ProjectionBundle>(projectLedger(request, [](const std::string&) {}, {}));
        snapshots = 0;
        for (const auto& [id, list] : bundle->accountSnapshots) snapshots += list.size();
        disposals = bundle->disposals.size();
        benchmark::DoNotOptimize(snapshots);
        // Letting the result go is part of a run's cost; told apart here.
        const double freeing = processCpuMs();
        bundle.reset();
        freeMs += processCpuMs() - freeing;
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    state.counters["faults"] =
        static_cast<double>(after.ru_minflt - before.ru_minflt) / static_cast<double>(state.iterations());
    state.counters["stage_peak_MiB"] = static_cast<double>(MemoryProbe::peakKiB() - baseline) / 1024.0;
    state.counters["free_cpu_ms"] = freeMs / static_cast<double>(state.iterations());
    state.counters["snapshots"] = static_cast<double>(snapshots);
    state.counters["disposals"] = static_cast<double>(disposals);
    state.counters["events"] = static_cast<double>(p.ledger.events.size());
}
BENCHMARK(BM_KernelProjectFull)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// One account, seeded from its keyframe on the 1st of the last month, with one new buy on the
// as-of day; the pipeline hands in only the account it refolds.
void BM_KernelProjectIncremental(benchmark::State& state) {
    const Prepared& base = full();
    const ProjectionBundle fullRun = projectLedger(requestFor(base), [](const std::string&) {}, {});
    const std::string accountId = base.facts.accounts.begin()->first;
    const auto& frames = *fullRun.keyframes.find(accountId);
    const LocalDate asOf = base.facts.policy.asOf;
    auto frame = frames.lower_bound(asOf.epochDay());
    if (frame != frames.begin()) --frame;  // the latest keyframe before the as-of day

    KernelFactsInput input = generated().input;
    KernelActivity added;
    for (const KernelActivity& a : input.activities) {
        if (a.accountId == accountId && a.type == "BUY") added = a;
    }
    added.id = "bench-new-activity";
    added.date = DateTime::utc(static_cast<int>(asOf.year()), asOf.month(), asOf.day(), 15);
    added.timestamp = added.date;
    input.activities.push_back(added);
    Prepared p = prepare(input);
    InsertionOrderedMap<KernelAccount> only;
    only.put(accountId, *p.facts.accounts.find(accountId));
    p.facts.accounts = only;
    ProjectionRequest request = requestFor(p);
    request.seedStates.put(accountId, frame->second);
    request.startDates.put(accountId, LocalDate::fromEpochDay(frame->first + 1));

    const std::int64_t baseline = MemoryProbe::currentKiB();
    MemoryProbe::resetPeak();
    std::size_t snapshots = 0;
    for (auto _ : state) {
        ProjectionBundle bundle = projectLedger(request, [](const std::string&) {}, {});
        snapshots = bundle.accountSnapshots.find(accountId)->size();
        benchmark::DoNotOptimize(snapshots);
    }
    state.counters["stage_peak_MiB"] = static_cast<double>(MemoryProbe::peakKiB() - baseline) / 1024.0;
    state.counters["snapshots"] = static_cast<double>(snapshots);
}
BENCHMARK(BM_KernelProjectIncremental)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace qv::bench
