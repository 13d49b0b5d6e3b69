#include "kernel/portfolio_kernel.h"

#include <condition_variable>
#include <set>
#include <string>
#include <utility>

#include "core/text/number_text.h"
#include "kernel/kernel_decimal.h"

namespace qv {

KernelResult::KernelResult(Parts parts) : p_(std::move(parts)) {
    facts_ = p_.sharedFacts ? std::move(p_.sharedFacts) : std::make_shared<const CanonicalFacts>(std::move(p_.facts));
    p_.sharedFacts = nullptr;
    p_.facts = CanonicalFacts();
    if (p_.sharedLedger) {
        ledger_ = std::move(p_.sharedLedger);
    } else if (p_.ledger) {
        ledger_ = std::make_shared<const CompiledLedger>(std::move(*p_.ledger));
    }
    p_.sharedLedger = nullptr;
    p_.ledger.reset();
}
KernelResult::KernelResult(KernelResult&&) noexcept = default;
KernelResult& KernelResult::operator=(KernelResult&&) noexcept = default;
KernelResult::~KernelResult() = default;

namespace {

// Fills a lazy field once: the flag is read without the lock once it is set.
template <class Fill>
void fillOnce(std::atomic<bool>& filled, std::mutex& mutex, Fill fill) {
    if (filled.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex);
    if (filled.load(std::memory_order_relaxed)) return;
    fill();
    filled.store(true, std::memory_order_release);
}

}  // namespace

const CompiledLedger& KernelResult::ledger() const {
    fillOnce(guards_.ledger, guards_.ledgerFill, [this] {
        if (!ledger_) ledger_ = std::make_shared<const CompiledLedger>(compileLedger(*facts_));
    });
    return *ledger_;
}

std::shared_ptr<const CompiledLedger> KernelResult::sharedLedger() const {
    ledger();
    return ledger_;
}

const ResolvedSurfaces& KernelResult::surfaces() const {
    fillOnce(guards_.surfaces, guards_.surfacesFill, [this] {
        if (!p_.surfaces) {
            const CanonicalFacts& f = *facts_;
            p_.surfaces = resolveSurfaces({f.activities, f.policy.asOf, f.fxRates, f.quotes});
        }
    });
    return *p_.surfaces;
}

bool KernelResult::surfacesReady() const {
    if (guards_.surfaces.load(std::memory_order_acquire)) return true;
    std::lock_guard lock(guards_.surfacesFill);
    return p_.surfaces.has_value();
}

const PortfolioFlowShares& KernelResult::portfolioFlowShares() const {
    fillOnce(guards_.flowShares, guards_.flowSharesFill, [this] {
        if (!p_.flowShares) p_.flowShares = qv::portfolioFlowShares(*facts_, ledger(), surfaces());
    });
    return *p_.flowShares;
}

const AccountSnapshotMap& KernelResult::accountSnapshots() const {
    fillOnce(guards_.snapshots, guards_.snapshotsFill, [this] {
        if (p_.accountSnapshots || snapshotsLoaded_) return;
        std::optional<AccountSnapshotMap> loaded;
        if (p_.accountSnapshotsLoader) loaded = p_.accountSnapshotsLoader();
        p_.accountSnapshots = loaded ? std::move(*loaded) : AccountSnapshotMap();
        snapshotsLoaded_ = true;
    });
    return *p_.accountSnapshots;
}

AccountSnapshotMap KernelResult::accountSnapshotsOf(const std::vector<std::string>& accountIds) const {
    if (p_.accountSnapshotsOfLoader) {
        bool loaded = false;
        {
            std::lock_guard lock(guards_.snapshotsFill);
            loaded = p_.accountSnapshots || snapshotsLoaded_;
        }
        if (!loaded) return p_.accountSnapshotsOfLoader(accountIds);
    }
    const AccountSnapshotMap& all = accountSnapshots();
    AccountSnapshotMap out;
    for (const std::string& id : accountIds) {
        if (const auto* list = all.find(id)) out.put(id, *list);
    }
    return out;
}

AccountSnapshotMap KernelResult::accountSnapshotsFrom(const std::vector<std::string>& accountIds,
                                                     LocalDate from) const {
    if (p_.accountSnapshotsFromLoader) {
        bool loaded = false;
        {
            std::lock_guard lock(guards_.snapshotsFill);
            loaded = p_.accountSnapshots || snapshotsLoaded_;
        }
        if (!loaded) return p_.accountSnapshotsFromLoader(accountIds, from);
    }
    return accountSnapshotsOf(accountIds);
}

std::shared_ptr<const KernelResult> KernelResult::snapshotSource(const std::shared_ptr<const KernelResult>& result) {
    if (!result) return result;
    const Parts& p = result->p_;
    {
        std::lock_guard lock(result->guards_.snapshotsFill);
        if (p.accountSnapshots || result->snapshotsLoaded_ || !p.accountSnapshotsLoader) return result;
    }
    // The loaders are set once, when the result is made.
    Parts parts;
    parts.accountSnapshotsLoader = p.accountSnapshotsLoader;
    parts.accountSnapshotsOfLoader = p.accountSnapshotsOfLoader;
    parts.accountSnapshotsFromLoader = p.accountSnapshotsFromLoader;
    return std::make_shared<const KernelResult>(std::move(parts));
}

std::shared_ptr<const PerformanceResult> KernelResult::memoized(const std::string& key) const {
    std::lock_guard lock(guards_.memo);
    auto it = memo_.find(key);
    return it == memo_.end() ? nullptr : it->second;
}

void KernelResult::memoize(const std::string& key, std::shared_ptr<const PerformanceResult> result) const {
    std::lock_guard lock(guards_.memo);
    memo_.insert_or_assign(key, std::move(result));
}

struct KernelResult::Guards::Measuring {
    std::set<std::string> keys;
    std::condition_variable done;
};

std::shared_ptr<const PerformanceResult> KernelResult::memoized(
    const std::string& key, const std::function<std::shared_ptr<const PerformanceResult>()>& measure) const {
    std::unique_lock lock(guards_.memo);
    if (!guards_.measuring) guards_.measuring = std::make_shared<Guards::Measuring>();
    const std::shared_ptr<Guards::Measuring> measuring = guards_.measuring;
    for (;;) {
        if (auto it = memo_.find(key); it != memo_.end()) return it->second;
        if (!measuring->keys.contains(key)) break;
        measuring->done.wait(lock);
    }
    measuring->keys.insert(key);
    lock.unlock();
    std::shared_ptr<const PerformanceResult> measured;
    try {
        measured = measure();
    } catch (...) {
        lock.lock();
        measuring->keys.erase(key);
        measuring->done.notify_all();
        throw;
    }
    lock.lock();
    memo_.insert_or_assign(key, measured);
    measuring->keys.erase(key);
    measuring->done.notify_all();
    return measured;
}

namespace {

// One path for both forms: the cooperative form yields before each stage and runs the stages'
// cooperative twins; the synchronous one logs each stage's completion.
KernelResult run(const KernelRunRequest& request, YieldingKernelScheduler& scheduler, const KernelLogCallback& log,
                 const KernelProgressCallback& onProgress, bool asyncForm) {
    const KernelFactsInput& in = request.input;
    const KernelPolicy& policy = in.policy;
    auto logLine = [&](const std::string& line) {
        if (log) log(line);
    };
    // The stage-completion lines belong to the synchronous form only.
    auto stageLine = [&](const std::string& line) {
        if (!asyncForm) logLine(line);
    };
    auto begin = [&](KernelStage stage) {
        reportProgress(onProgress, stage, 0, 1);
        if (asyncForm) scheduler.checkpoint();
    };
    // The synchronous stages report only their start and end here; the cooperative twins report
    // their own progress.
    const KernelProgressCallback& stageProgress = asyncForm ? onProgress : KernelProgressCallback();
    auto end = [&](KernelStage stage) {
        if (!asyncForm) reportProgress(onProgress, stage, 1, 1);
    };

    logLine("开始 | base=" + policy.baseCurrency + " asOf=" + policy.asOf.dayKey() +
            " accounts=" + intText(in.accounts.size()) + " assets=" + intText(in.assets.size()) +
            " activities=" + intText(in.activities.size()) + " quotes=" + intText(in.quoteCount()) +
            " fx=" + intText(in.fxRates.size()));

    begin(KernelStage::normalize);
    CanonicalFacts facts = normalizeKernelFactsAsync(in, stageProgress, scheduler);
    end(KernelStage::normalize);

    begin(KernelStage::compile);
    stageLine("normalize 完成 | activities=" + intText(facts.activities.size()) +
              " quotes=" + intText(facts.quotes.size()) + " fx=" + intText(facts.fxRates.size()) +
              " diagnostics=" + intText(facts.diagnostics.size()));
    CompiledLedger ledger = compileLedgerAsync(facts, scheduler, stageProgress);
    end(KernelStage::compile);

    begin(KernelStage::surfaces);
    stageLine("compile 完成 | events=" + intText(ledger.events.size()) +
              " transferPairs=" + intText(ledger.transferPairs.size()) +
              " diagnostics=" + intText(ledger.diagnostics.size()));
    ResolvedSurfaces surfaces =
        resolveSurfacesAsync({facts.activities, policy.asOf, facts.fxRates, facts.quotes}, stageProgress, scheduler);
    end(KernelStage::surfaces);
    stageLine("surfaces 完成 | recordedSplits=" + intText(surfaces.recordedSplits.size()) +
              " adjustedSplits=" + intText(surfaces.adjustedSplits.size()));

    if (asyncForm) begin(KernelStage::project);
    ProjectionRequest projection;
    projection.facts = &facts;
    projection.ledger = &ledger;
    projection.surfaces = &surfaces;
    projection.includeValuation = request.includeValuation;
    projection.seedStates = request.seedStates;
    projection.startDates = request.startDates;
    projection.legAccounts = request.legAccounts;
    ProjectionBundle bundle = asyncForm ? projectLedgerAsync(projection, scheduler, log, onProgress)
                                        : projectLedger(projection, log, onProgress);
    stageLine("project 完成 | accounts=" + intText(bundle.accountSnapshots.size()) + " disposals=" +
              intText(bundle.disposals.size()) + " issues=" + intText(bundle.issues.size()));

    ValueBundle values;
    if (request.includeValuation) {
        ValueRequest valuation{&facts, &ledger, &bundle, &surfaces, false};
        valuation.legAccounts = &request.legAccounts;
        values =
            asyncForm ? valuePortfolioAsync(valuation, scheduler, onProgress) : valuePortfolio(valuation, onProgress);
    } else {
        values.scope.scopeId = kScopeId;
        values.scope.currency = policy.baseCurrency;
    }

    // Stage order; the projection's share begins with its own copy of the normalisation's.
    std::vector<KernelDiagnostic> diagnostics;
    diagnostics.reserve(facts.diagnostics.size() + ledger.diagnostics.size() + bundle.diagnostics.size() +
                        values.diagnostics.size());
    for (const auto* list : {&facts.diagnostics, &ledger.diagnostics, &bundle.diagnostics, &values.diagnostics}) {
        diagnostics.insert(diagnostics.end(), list->begin(), list->end());
    }

    const auto& points = values.scope.points;
    stageLine("value 完成 | scopeDays=" + intText(points.size()) +
              " lastTotalBase=" + (points.empty() ? "-" : formatDecimalForLog(points.back().totalValueBase)) +
              " lastStatus=" + (points.empty() ? "-" : std::string(memberName(points.back().valueStatus))));

    return KernelResult(KernelResult::Parts{
        .accountSeries = std::move(values.accountSeries),
        .accountStates = std::move(bundle.accountStates),
        .diagnostics = std::move(diagnostics),
        .disposals = std::move(bundle.disposals),
        .facts = std::move(facts),
        .issues = std::move(bundle.issues),
        .scopeSeries = std::move(values.scope),
        .accountSnapshots = std::move(bundle.accountSnapshots),
        .accountSnapshotsLoader = nullptr,
        .keyframes = std::move(bundle.keyframes),
        .ledger = std::move(ledger),
        .surfaces = std::move(surfaces),
    });
}

}  // namespace

KernelResult PortfolioKernel::compute(const KernelRunRequest& request, const KernelLogCallback& log,
                                      const KernelProgressCallback& onProgress) {
    YieldingKernelScheduler synchronous;
    return run(request, synchronous, log, onProgress, false);
}

KernelResult PortfolioKernel::computeAsync(const KernelRunRequest& request, YieldingKernelScheduler& scheduler,
                                           const KernelLogCallback& log, const KernelProgressCallback& onProgress) {
    return run(request, scheduler, log, onProgress, true);
}

}  // namespace qv
