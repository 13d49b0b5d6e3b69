// A full kernel run over the generated ledger at 20,000, 50,000 and 100,000 activities, timed stage
// by stage (wall and whole-process CPU, since valuation spreads accounts over threads), with a digest
// of everything the run produces: two builds of the kernel that print the same digest gave the same
// result, to the last digit, diagnostic and snapshot.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <map>
#include <memory>
#include <string>

#include "kernel/kernel_decimal.h"
#include "kernel/ledger_generator.h"
#include "kernel/memory_probe.h"
#include "kernel/portfolio_kernel.h"

namespace qv::bench {
namespace {

// FNV-1a over the values fed in, in order.
class Digest {
public:
    // Mixes each byte in by xor first and multiply second, the order that makes this FNV-1a. The
    // product wraps modulo 2^64, which is well defined because h_ is unsigned.
    void bytes(const void* data, std::size_t size) {
        // Read as unsigned char, since a negative signed char would be sign-extended and flip the
        // upper bits of h_ in the xor.
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            h_ ^= p[i];
            h_ *= 1099511628211ull;
        }
    }
    // The length goes in before the characters so that neighbouring strings can't run together:
    // "ab" then "c" digests differently from "a" then "bc".
    void text(std::string_view s) {
        number(static_cast<std::int64_t>(s.size()));
        bytes(s.data(), s.size());
    }
    // Feeds the eight bytes as they lie in memory, so digests compare only between machines of the
    // same byte order. Smaller integers and enums are widened to 64 bits first.
    void number(std::int64_t n) { bytes(&n, sizeof n); }
    // By canonical text: independent of how the value is held.
    void decimal(const Decimal& d) { text(d.toString()); }
    // The leading flag keeps an absent string apart from an empty one: absent feeds 0, empty feeds
    // 1 and then the length 0.
    void optionalText(const std::optional<std::string>& s) {
        number(s ? 1 : 0);
        if (s) text(*s);
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 14695981039346656037ull;
};

// Feeds one valuation point in a fixed field order. Adding, dropping or reordering a field changes
// every digest that includes a point, so two builds compare only when they share this function.
void digestPoint(Digest& d, const DailyValuation& v) {
    d.text(v.scopeId);
    d.number(v.date.epochDay());
    d.text(v.accountCurrency);
    // The list holds pointers because a braced list of Decimal values would copy each of them.
    for (const Decimal* x : {&v.fxRateToBase, &v.cashBalance, &v.liabilityBalance, &v.investmentMarketValue,
                             &v.totalValue, &v.costBasis, &v.bookBasis, &v.netContribution, &v.cashBalanceBase,
                             &v.liabilityBalanceBase, &v.investmentMarketValueBase, &v.totalValueBase, &v.costBasisBase,
                             &v.bookBasisBase, &v.netContributionBase, &v.performanceEligibleValueBase}) {
        d.decimal(*x);
    }
    d.number(static_cast<int>(v.valueStatus));
    d.number(static_cast<int>(v.basisStatus));
    // Same presence flag as in optionalText, so a missing inflow differs from an inflow of zero.
    d.number(v.flow.inflow ? 1 : 0);
    if (v.flow.inflow) d.decimal(*v.flow.inflow);
    d.number(v.flow.outflow ? 1 : 0);
    if (v.flow.outflow) d.decimal(*v.flow.outflow);
    d.number(static_cast<int>(v.flow.source));
}

void digestDiagnostic(Digest& d, const KernelDiagnostic& k) {
    d.number(static_cast<int>(k.code));
    d.number(static_cast<int>(k.severity));
    d.text(k.message);
    d.optionalText(k.activityId);
    d.optionalText(k.accountId);
    d.optionalText(k.assetId);
    // A missing date is fed as -1 with no flag before it, so this relies on no diagnostic being
    // dated epoch day -1.
    d.number(k.date ? k.date->epochDay() : -1);
}

// Feeds an account's whole book: cash, positions with their lots, then totals. It serves both the
// final states and the keyframes, and it starts with the book's own id, so callers needn't feed
// the account key.
void digestBook(Digest& d, const AccountState& book) {
    d.text(book.id());
    for (const CashBucket& c : book.cash()) {
        d.text(c.currency);
        d.decimal(c.amount);
    }
    for (const PositionState& p : book.positions()) {
        d.text(p.assetId);
        d.text(p.currency);
        for (const Decimal* x : {&p.realized, &p.realizedBase, &p.income, &p.incomeBase, &p.fees, &p.taxes})
            d.decimal(*x);
        for (const Lot& lot : p.lots) {
            d.text(lot.id);
            for (const Decimal* x : {&lot.originalQuantity, &lot.splitRatio, &lot.quantity, &lot.cost,
                                     &lot.bookCostAccount, &lot.bookCostBase, &lot.fee, &lot.tax})
                d.decimal(*x);
            d.number(lot.acquiredAt.epochDay());
            d.text(lot.currency);
            d.number(lot.sequence);
            d.number(lot.transferred ? 1 : 0);
            d.number(lot.bookCostBaseKnown ? 1 : 0);
            d.optionalText(lot.openActivityId);
        }
    }
    for (const Decimal* x : {&book.netContribution, &book.netContributionBase, &book.realized, &book.realizedBase,
                             &book.income, &book.incomeBase, &book.fees, &book.taxes})
        d.decimal(*x);
    // Only the two counts go in here; digestOf feeds the contents of the result's own issue and
    // disposal lists.
    d.number(static_cast<std::int64_t>(book.disposals.size()));
    d.number(static_cast<std::int64_t>(book.issues.size()));
}

// Walks the result part by part with one Digest. Containers are taken in their own iteration
// order, so a build that yields the same values in another order gives another digest.
std::uint64_t digestOf(const KernelResult& r) {
    Digest d;
    for (const auto& [id, series] : r.accountSeries()) {
        d.text(id);
        for (const DailyValuation& v : series.points) digestPoint(d, v);
        for (const KernelDiagnostic& k : series.diagnostics) digestDiagnostic(d, k);
    }
    for (const DailyValuation& v : r.scopeSeries().points) digestPoint(d, v);
    for (const KernelDiagnostic& k : r.diagnostics()) digestDiagnostic(d, k);
    for (const ActivityIssue& i : r.issues()) {
        d.number(static_cast<int>(i.kind));
        d.text(i.activityId);
        d.text(i.message);
    }
    for (const LotDisposal& x : r.disposals()) {
        d.text(x.id);
        d.text(x.assetId);
        d.number(x.date.epochDay());
        for (const Decimal* v : {&x.quantity, &x.costBasis, &x.costBasisBase, &x.proceeds, &x.proceedsBase, &x.realized,
                                 &x.realizedBase, &x.realizedAccount})
            d.decimal(*v);
    }
    for (const auto& [id, book] : r.accountStates()) digestBook(d, book);
    for (const auto& [id, frames] : r.keyframes()) {
        // The day is fed before each book, so the same state kept on a different day still changes
        // the digest.
        for (const auto& [day, book] : frames) {
            d.number(day);
            digestBook(d, book);
        }
    }
    for (const auto& [id, list] : r.accountSnapshots()) {
        d.text(id);
        for (const DailyAccountSnapshot& s : list) {
            d.number(s.date.epochDay());
            // Cash, liabilities and positions are held indirectly and dereferenced without a
            // check, so each snapshot must have all three set.
            for (const auto& [code, amount] : *s.cash) {
                d.text(code);
                d.decimal(amount);
            }
            for (const auto& [code, amount] : *s.liabilities) {
                d.text(code);
                d.decimal(amount);
            }
            for (const PositionSnapshot& p : *s.positions) {
                d.text(p.assetId);
                d.text(p.currency);
                for (const Decimal* x : {&p.quantity, &p.costBasis, &p.bookCostAccount, &p.bookCostBase}) d.decimal(*x);
                d.number(p.bookCostKnown ? 1 : 0);
            }
            for (const Decimal* x : {&s.netContribution, &s.netContributionBase, &s.realized, &s.realizedBase,
                                     &s.income, &s.incomeBase, &s.fees, &s.taxes})
                d.decimal(*x);
        }
    }
    return d.value();
}

// CPU seconds used by all threads of the process together. Four threads busy for one second add
// about four, so a stage's CPU time can exceed its wall time.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Minor and major faults since the process started. The count only grows, so callers take the
// difference of two readings.
double pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// The steady clock never goes back, but its starting point is arbitrary, so only differences
// between readings mean something.
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Stage marks from the kernel's progress: a stage's share runs from its first report to the next
// stage's first report.
struct StageClock {
    struct Mark {
        double wall = 0;
        double cpu = 0;
        double faults = 0;
    };
    std::map<int, Mark> started;  // stage → readings at its first report
    void mark(KernelStage stage) {
        // try_emplace keeps the first reading and ignores later reports of the same stage. There
        // is no lock, so progress reports must not arrive at the same time.
        started.try_emplace(static_cast<int>(stage), Mark{wallSeconds(), processSeconds(), pageFaults()});
    }
};

void BM_KernelRun(benchmark::State& state) {
    const int activities = static_cast<int>(state.range(0));
    KernelRunRequest request;
    // The ledger is made before the loop and before the memory baseline, so its generation isn't
    // timed and peak_MiB shows growth beyond the input.
    request.input = sharedLedgerOf(activities).input;
    const std::int64_t baseline = MemoryProbe::currentKiB();
    MemoryProbe::resetPeak();
    std::map<int, double> wall;
    std::map<int, double> cpu;
    std::map<int, double> faults;
    std::uint64_t digest = 0;
    double positionDays = 0;
    for (auto _ : state) {
        StageClock clock;
        const double wall0 = wallSeconds();
        const double cpu0 = processSeconds();
        const double faults0 = pageFaults();
        KernelResult result =
            PortfolioKernel::compute(request, nullptr, [&](const KernelProgress& p) { clock.mark(p.stage); });
        // The end readings come straight after compute, before any of the bookkeeping and
        // digesting below.
        const double wallEnd = wallSeconds();
        const double cpuEnd = processSeconds();
        const double faultsEnd = pageFaults();
        state.PauseTiming();
        // The map runs in order of stage number, so the subtraction needs stages to start in that
        // order.
        auto it = clock.started.begin();
        while (it != clock.started.end()) {
            auto next = std::next(it);
            const bool last = next == clock.started.end();
            // With stages first reported at 10.0 s and 10.4 s and the run ending at 11.0 s, the
            // shares are 0.4 s and 0.6 s. Time before the first report belongs to no stage and
            // shows only in the total.
            wall[it->first] += (last ? wallEnd : next->second.wall) - it->second.wall;
            cpu[it->first] += (last ? cpuEnd : next->second.cpu) - it->second.cpu;
            faults[it->first] += (last ? faultsEnd : next->second.faults) - it->second.faults;
            it = next;
        }
        // Key -1 holds the whole run. It can't clash as long as stage numbers aren't negative, and
        // the reporting loop names it "all".
        wall[-1] += wallEnd - wall0;
        cpu[-1] += cpuEnd - cpu0;
        faults[-1] += faultsEnd - faults0;
        digest = digestOf(result);
        // Reset for each iteration, so this stays the count of one run while the stage sums build
        // up and are averaged later.
        positionDays = 0;
        for (const auto& [id, list] : result.accountSnapshots()) {
            for (const DailyAccountSnapshot& s : list) positionDays += static_cast<double>(s.positions->size());
        }
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    for (const auto& [stage, seconds] : wall) {
        const std::string name = stage < 0 ? "all" : std::string(memberName(static_cast<KernelStage>(stage)));
        // Average per iteration in milliseconds: 1.5 s summed over 3 iterations gives 500.
        state.counters[name + "_wall_ms"] = seconds / n * 1000;
        state.counters[name + "_cpu_ms"] = cpu[stage] / n * 1000;
        state.counters[name + "_faults"] = faults[stage] / n;
    }
    state.counters["peak_MiB"] = static_cast<double>(MemoryProbe::peakKiB() - baseline) / 1024.0;
    state.counters["position_days"] = positionDays;
    std::printf("kernel run of %d activities: digest %016llx\n", activities, static_cast<unsigned long long>(digest));
}
// One iteration per size, with the library's CPU column covering the whole process and not just
// the calling thread.
BENCHMARK(BM_KernelRun)
    ->Arg(20'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime();

// The valuation stage alone on one thread, for comparing builds on a busy machine.
void BM_KernelValueOneThread(benchmark::State& state) {
    const int activities = static_cast<int>(state.range(0));
    // Kept between calls, so a repeated call with the same size skips the full kernel run. It also
    // keeps alive the result whose facts, ledger and surfaces are passed by address below.
    static std::map<int, std::unique_ptr<KernelResult>> results;
    auto& slot = results[activities];
    if (!slot) {
        KernelRunRequest request;
        request.input = sharedLedgerOf(activities).input;
        slot = std::make_unique<KernelResult>(PortfolioKernel::compute(request, nullptr, {}));
    }
    const KernelResult& r = *slot;
    ProjectionBundle bundle;
    // Valuation starts from the snapshots of the finished run, which leaves the earlier stages out
    // of the timed loop.
    bundle.accountSnapshots = r.accountSnapshots();
    std::size_t points = 0;
    for (auto _ : state) {
        ValueBundle values = valuePortfolio({&r.facts(), &r.ledger(), &bundle, &r.surfaces(), false, 1});
        points = values.scope.points.size();
        // Makes the point count observable, so the compiler can't treat the valuation's outcome as
        // unused.
        benchmark::DoNotOptimize(points);
    }
    double positionDays = 0;
    for (const auto& [id, list] : bundle.accountSnapshots) {
        for (const DailyAccountSnapshot& snapshot : list)
            positionDays += static_cast<double>(snapshot.positions->size());
    }
    state.counters["position_days"] = positionDays;
}
BENCHMARK(BM_KernelValueOneThread)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qv::bench
