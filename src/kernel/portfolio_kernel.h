#pragma once

// The kernel's one entry point. `compute` chains normalise, compile, surfaces, project and value into
// one KernelResult; `computeAsync` runs the same stages with checkpoints for a cooperative scheduler.
//
// Threads: compute runs on a worker and calls its callbacks there. A KernelResult is then shared
// read-only between the UI thread and the workers that derive figures from it: its lazy fields fill
// once under their own guards, and its memo is locked.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/normalize.h"
#include "kernel/project.h"
#include "kernel/shared_parts_map.h"
#include "kernel/surfaces.h"
#include "kernel/value.h"

namespace qv {

struct PerformanceResult;  // measurement of a scope or an asset, memoised per result
enum class MeasureProfile : std::uint8_t;

using AccountSnapshotMap = InsertionOrderedMap<std::vector<DailyAccountSnapshot>>;
using KeyframeMap = InsertionOrderedMap<std::map<std::int64_t, AccountState>>;

class KernelResult {
public:
    // What a result is made of. The first seven are required; results rebuilt from a cache leave
    // out the ledger and surfaces (rebuilt on first use) and may give a loader for the snapshots.
    // The per-account parts and the facts may be shared with other results (a merge keeps the
    // cache's parts of the accounts it did not refold).
    struct Parts {
        SharedPartsMap<ValuationSeries> accountSeries;
        SharedPartsMap<AccountState> accountStates;
        std::vector<KernelDiagnostic> diagnostics;
        std::vector<LotDisposal> disposals;
        CanonicalFacts facts;
        std::vector<ActivityIssue> issues;
        ValuationSeries scopeSeries;
        std::optional<AccountSnapshotMap> accountSnapshots = std::nullopt;
        std::function<std::optional<AccountSnapshotMap>()> accountSnapshotsLoader = nullptr;
        // The snapshots of some accounts alone, without loading every account's.
        std::function<AccountSnapshotMap(const std::vector<std::string>&)> accountSnapshotsOfLoader = nullptr;
        KeyframeMap keyframes = {};
        std::optional<CompiledLedger> ledger = std::nullopt;
        std::optional<ResolvedSurfaces> surfaces = std::nullopt;
        // In place of `facts` when set.
        std::shared_ptr<const CanonicalFacts> sharedFacts = nullptr;
        // Made from the ledger and surfaces on first use when not given.
        std::optional<PortfolioFlowShares> flowShares = std::nullopt;
        // The snapshots of some accounts from about a day on (see accountSnapshotsFrom), without
        // decoding their earlier days.
        std::function<AccountSnapshotMap(const std::vector<std::string>&, LocalDate)> accountSnapshotsFromLoader =
            nullptr;
        // In place of `ledger` when set: a ledger another result compiled from facts that compile alike.
        std::shared_ptr<const CompiledLedger> sharedLedger = nullptr;
    };

    explicit KernelResult(Parts parts);
    KernelResult(KernelResult&&) noexcept;
    KernelResult& operator=(KernelResult&&) noexcept;
    KernelResult(const KernelResult&) = delete;
    KernelResult& operator=(const KernelResult&) = delete;
    ~KernelResult();

    const CanonicalFacts& facts() const { return *facts_; }
    // The facts, for results built from this one; they live as long as any holder.
    const std::shared_ptr<const CanonicalFacts>& sharedFacts() const { return facts_; }
    const SharedPartsMap<ValuationSeries>& accountSeries() const { return p_.accountSeries; }
    const ValuationSeries& scopeSeries() const { return p_.scopeSeries; }
    const SharedPartsMap<AccountState>& accountStates() const { return p_.accountStates; }
    const std::vector<KernelDiagnostic>& diagnostics() const { return p_.diagnostics; }
    const std::vector<LotDisposal>& disposals() const { return p_.disposals; }
    const std::vector<ActivityIssue>& issues() const { return p_.issues; }
    const KeyframeMap& keyframes() const { return p_.keyframes; }

    // For results put together outside one run (a cache, a merge), before they are shared.
    void setScopeSeries(ValuationSeries scope) { p_.scopeSeries = std::move(scope); }
    void setIssues(std::vector<ActivityIssue> issues) { p_.issues = std::move(issues); }
    // The ledger and surfaces of this result's facts, made ahead elsewhere.
    void setLedgerAndSurfaces(CompiledLedger ledger, ResolvedSurfaces surfaces) {
        ledger_ = std::make_shared<const CompiledLedger>(std::move(ledger));
        p_.surfaces = std::move(surfaces);
    }

    // The surfaces of this result's facts, made ahead elsewhere; the ledger stays lazy.
    void setSurfaces(ResolvedSurfaces surfaces) { p_.surfaces = std::move(surfaces); }

    // Lazy: compiled from the facts on first use when the result was built without a ledger.
    const CompiledLedger& ledger() const;
    // The same, for another result to share: a large ledger is slow to copy.
    std::shared_ptr<const CompiledLedger> sharedLedger() const;
    // Lazy: resolved from the facts' activities, as-of day, rates and quotes on first use.
    const ResolvedSurfaces& surfaces() const;
    // Whether surfaces() gives them without resolving them first.
    bool surfacesReady() const;
    // Lazy: per account, what its events add to the portfolio's own flows (see PortfolioFlowShares).
    const PortfolioFlowShares& portfolioFlowShares() const;
    // Those of a result put together outside one run, made from its parts, before it is shared.
    void setPortfolioFlowShares(PortfolioFlowShares shares) { p_.flowShares = std::move(shares); }
    // Lazy: the loader is called once; without one, or when it gives nothing, the map is empty.
    const AccountSnapshotMap& accountSnapshots() const;
    // The snapshots of the given accounts that the result has, in the given order. Loads only theirs
    // while the whole map is not loaded.
    AccountSnapshotMap accountSnapshotsOf(const std::vector<std::string>& accountIds) const;
    // The same, of which only the days from the last one before `from` on count: a list may also
    // hold earlier days, and is empty when it holds no day before `from`. Loads no earlier day than
    // it must while the whole map is not loaded.
    AccountSnapshotMap accountSnapshotsFrom(const std::vector<std::string>& accountIds, LocalDate from) const;
    // What gives the result's daily snapshots to a holder that wants nothing else of it: while they
    // come from its loaders, a result of those loaders alone, without its facts, series and ledger
    // (a projection kept after a write reads its snapshots from the result it stored, and each later
    // step's from the one before: holding the whole results kept every step's facts alive). The result
    // itself when it holds its snapshots already.
    static std::shared_ptr<const KernelResult> snapshotSource(const std::shared_ptr<const KernelResult>& result);

    // Measurements of this result by key; they live and die with it.
    std::shared_ptr<const PerformanceResult> memoized(const std::string& key) const;
    void memoize(const std::string& key, std::shared_ptr<const PerformanceResult> result) const;
    // The measurement under `key`, measured once: a caller that finds it under way on another thread
    // waits for it instead of measuring it again.
    std::shared_ptr<const PerformanceResult> memoized(
        const std::string& key, const std::function<std::shared_ptr<const PerformanceResult>()>& measure) const;

private:
    // Guards of the lazy fields: a flag set once the field is filled, and a lock to fill it. A result
    // is moved only before it is shared, so a moved one starts with fresh guards; what its parts hold
    // already is found filled under the lock.
    struct Guards {
        Guards() = default;
        Guards(Guards&&) noexcept {}
        Guards& operator=(Guards&&) noexcept {
            ledger = false;
            surfaces = false;
            snapshots = false;
            flowShares = false;
            return *this;
        }
        std::atomic<bool> ledger{false};
        std::atomic<bool> surfaces{false};
        std::atomic<bool> snapshots{false};
        std::atomic<bool> flowShares{false};
        std::mutex ledgerFill;
        std::mutex surfacesFill;
        std::mutex snapshotsFill;
        std::mutex flowSharesFill;
        std::mutex memo;
        struct Measuring;  // the keys under way, under `memo`
        std::shared_ptr<Measuring> measuring;
    };

    mutable Parts p_;
    std::shared_ptr<const CanonicalFacts> facts_;
    mutable std::shared_ptr<const CompiledLedger> ledger_;  // the parts' ledger, held to be shared
    mutable bool snapshotsLoaded_ = false;
    mutable std::unordered_map<std::string, std::shared_ptr<const PerformanceResult>> memo_;
    mutable Guards guards_;
};

// The inputs of one run.
struct KernelRunRequest {
    KernelFactsInput input;
    // Daily snapshots, keyframes and valuation; without, only the final books.
    bool includeValuation = true;
    // Incremental runs: books to start from and the first day to replay, per account.
    InsertionOrderedMap<AccountState> seedStates;
    InsertionOrderedMap<LocalDate> startDates;
    // Accounts present only to pair the projected accounts' transfer legs (see ProjectionRequest).
    std::set<std::string> legAccounts;
};

// A performance request over a result; see PortfolioKernel::performance.
struct PerformanceOptions {
    std::optional<std::set<std::string>> accountIds = std::nullopt;
    std::optional<DateTime> start = std::nullopt;  // taken as its calendar day
    std::optional<DateTime> end = std::nullopt;
    KernelLogCallback log = nullptr;
};

class PortfolioKernel {
public:
    // Both callbacks are called on the calling thread.
    static KernelResult compute(const KernelRunRequest& request, const KernelLogCallback& log,
                                const KernelProgressCallback& onProgress);
    // The same for the caller that holds the only reference to the request and reads it no more: its
    // activities are let go of once normalised, as the later stages read the canonical ones alone. A
    // large ledger's copy of them would otherwise last the whole run.
    static KernelResult computeAsSoleHolder(const KernelRunRequest& request, const KernelLogCallback& log,
                                            const KernelProgressCallback& onProgress);
    // The same result with the stages' cooperative twins; only the start line is logged here (when a
    // log is given), the stage-completion lines are not.
    static KernelResult computeAsync(const KernelRunRequest& request, YieldingKernelScheduler& scheduler,
                                     const KernelLogCallback& log, const KernelProgressCallback& onProgress);

    // Performance of an account or of "@scope" (the selected accounts, credit cards left out),
    // memoised in the result. Never fails: a missing scope gives a no-data or not-applicable result.
    static std::shared_ptr<const PerformanceResult> performance(const KernelResult& result, MeasureProfile profile,
                                                                const std::string& scopeId,
                                                                const PerformanceOptions& options = {});
    // The price performance of one asset between two days, memoised in the result.
    static std::shared_ptr<const PerformanceResult> symbolPerformance(const KernelResult& result,
                                                                      const std::string& assetId, const DateTime& start,
                                                                      const DateTime& end);
};

}  // namespace qv
