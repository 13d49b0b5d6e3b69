#include "portfolio/application/quote_revalue.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <future>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "core/memory/bulk_memory.h"
#include "kernel/compile.h"
#include "kernel/portfolio_kernel.h"
#include "kernel/surfaces.h"
#include "kernel/surfaces_reuse.h"
#include "kernel/value.h"
#include "portfolio/data/cached_projection.h"
#include "portfolio/data/facts_codec.h"
#include "portfolio/data/projection_json.h"

namespace qv {

namespace {

// Whether a ledger compiled from `earlier` is the one these facts compile to: the same activities
// (one buffer), accounts, assets and policy. New quotes leave all of them as they were.
bool compilesAlike(const CanonicalFacts& facts, const CanonicalFacts& earlier) {
    if (!facts.activities.sharesWith(earlier.activities)) return false;
    return smallFactsText(facts, false) == smallFactsText(earlier, false);
}

using LedgerAndSurfaces = std::pair<std::shared_ptr<const CompiledLedger>, ResolvedSurfaces>;

// The ledger and the price surfaces of the facts, each on a thread of its own: neither reads the other,
// and on a large ledger compiling takes a good part of a second. The ledger of a result whose facts
// compile alike (the last result, mostly) is shared instead.
LedgerAndSurfaces ledgerAndSurfaces(const CanonicalFacts& facts, const KernelResult* previous = nullptr) {
    auto ledger = std::async(std::launch::async, [&facts, previous] {
        if (previous && compilesAlike(facts, previous->facts())) return previous->sharedLedger();
        return std::make_shared<const CompiledLedger>(compileLedger(facts));
    });
    // New quotes leave the rates as they were: the last result's rate surface, made from the very same
    // list, is taken over when it is at hand.
    const SurfacesInput input{facts.activities, facts.policy.asOf, facts.fxRates, facts.quotes};
    ResolvedSurfaces surfaces = previous && previous->surfacesReady() && !facts.fxRates.empty() &&
                                        facts.fxRates.sharesWith(previous->facts().fxRates)
                                    ? resolveSurfacesReusingRates(input, previous->surfaces())
                                    : resolveSurfaces(input);
    return {ledger.get(), std::move(surfaces)};
}

// The whole-portfolio series: before the first changed day only cached points enter the sums, so the
// cached "@scope" points (summed from the same stored rows) stand for those days and only the days
// from the change on are summed again. That holds while every cached series is one of the result's.
ValuationSeries scopeSeriesFrom(const CachedProjection& cached, const SharedPartsMap<ValuationSeries>& current,
                                const CanonicalFacts& facts, LocalDate from) {
    const std::string& base = facts.policy.baseCurrency;
    bool cachedHold = cached.scopeSeries.currency == base;
    for (const auto& [id, series] : cached.seriesByAccount) {
        if (!cachedHold) break;
        cachedHold = facts.accounts.contains(id);
    }
    if (!cachedHold) return aggregateProjectionSeries(current, base);
    InsertionOrderedMap<ValuationSeries> tails;
    for (const auto& [id, series] : current) {
        ValuationSeries tail;
        tail.scopeId = series.scopeId;
        tail.currency = series.currency;
        for (const DailyValuation& p : series.points) {
            if (!(p.date < from)) tail.points.push_back(p);
        }
        tails.put(id, std::move(tail));
    }
    ValuationSeries recent = aggregateProjectionSeries(tails, base);
    ValuationSeries out;
    out.scopeId = recent.scopeId;
    out.currency = recent.currency;
    out.points.reserve(cached.scopeSeries.points.size() + recent.points.size());
    for (const DailyValuation& p : cached.scopeSeries.points) {
        if (p.date < from) out.points.push_back(p);
    }
    out.points.insert(out.points.end(), std::make_move_iterator(recent.points.begin()),
                      std::make_move_iterator(recent.points.end()));
    return out;
}

using LedgerMaker = std::function<LedgerAndSurfaces()>;

// With a keeper (the cached projection itself, shared) the result shares the cached parts it keeps,
// and takes the daily snapshots from the cache when first asked for; without, they are copied.
std::optional<RevalueOutcome> revalue(const CachedProjection& cached,
                                      const std::shared_ptr<const CachedProjection>& keeper,
                                      const QuoteChange& change, std::shared_ptr<const CanonicalFacts> factsPtr,
                                      const LedgerMaker& makeLedger, const SnapshotsAhead& ahead = {}) {
    const CanonicalFacts& facts = *factsPtr;
    std::vector<std::string> affected;
    for (const auto& [accountId, state] : cached.accountStates) {
        for (std::size_t i = 0; i < state.positionCount(); ++i) {
            if (change.assetIds.contains(state.positionAt(i).assetId)) {
                affected.push_back(accountId);
                break;
            }
        }
    }
    if (affected.empty()) return std::nullopt;

    // The ledger is compiled while the snapshots are read: neither needs the other.
    auto made = std::async(std::launch::async, makeLedger);
    // Only the holders' snapshots are valued, from the last day before the change on: the others'
    // are not even decoded, nor their earlier days but for the positions they pass on.
    AccountSnapshotMap snapshots;
    if (ahead) {
        snapshots = ahead(affected, change.from);
        std::vector<std::string> missing;
        for (const std::string& id : affected) {
            if (!snapshots.contains(id)) missing.push_back(id);
        }
        if (!missing.empty()) {
            for (auto& [id, list] : cached.accountSnapshotsOf(missing, change.from)) snapshots.put(id, std::move(list));
        }
    } else {
        snapshots = cached.accountSnapshotsOf(affected, change.from);
    }
    ProjectionBundle bundle;
    for (const std::string& id : affected) {
        const auto* list = snapshots.find(id);
        if (!list) return std::nullopt;
        // The last snapshot before the change gives the first revalued day its context.
        std::vector<DailyAccountSnapshot> days = snapshotsFromDayBefore(*list, change.from);
        if (days.empty()) return std::nullopt;
        bundle.accountSnapshots.put(id, std::move(days));
    }
    snapshots = {};
    auto [ledgerPtr, surfaces] = made.get();
    const CompiledLedger& ledger = *ledgerPtr;

    ValueRequest request;
    request.facts = &facts;
    request.ledger = &ledger;
    request.bundle = &bundle;
    request.surfaces = &surfaces;
    ValueBundle valued = valuePortfolio(request);

    // The result's series are built where they end up, each in a buffer made at once: the cached
    // points of a large ledger run to tens of megabytes, and fresh memory is dear.
    auto merged = [&](const std::string& id, const ValuationSeries* old) -> std::optional<ValuationSeries> {
        const ValuationSeries* fresh = valued.accountSeries.find(id);
        if (!fresh || fresh->points.empty()) return std::nullopt;
        ValuationSeries out;
        out.scopeId = id;
        out.currency = fresh->currency;
        out.points.reserve((old ? old->points.size() : 0) + fresh->points.size());
        prepareBulkCapacity(out.points);
        if (old) {
            for (const DailyValuation& p : old->points) {
                if (p.date < change.from) out.points.push_back(p);
            }
        }
        const std::size_t kept = out.points.size();
        for (const DailyValuation& p : fresh->points) {
            if (p.date >= change.from) out.points.push_back(p);
        }
        if (out.points.size() == kept) return std::nullopt;
        return out;
    };
    const std::unordered_set<std::string> revalued(affected.begin(), affected.end());
    SharedPartsMap<ValuationSeries> current;
    for (const auto& entry : cached.seriesByAccount) {
        const auto& [id, old] = entry;
        if (revalued.contains(id)) {
            auto series = merged(id, &old);
            if (!series) return std::nullopt;
            if (facts.accounts.contains(id)) current.put(id, std::move(*series));
        } else if (facts.accounts.contains(id)) {
            // Untouched: the cache's own entry, shared when the cache is.
            if (keeper)
                current.share(cached.seriesByAccount.entry(id));
            else
                current.put(id, old);
        }
    }
    // A holder without cached series comes after the cached ones.
    for (const std::string& id : affected) {
        if (cached.seriesByAccount.contains(id)) continue;
        auto series = merged(id, nullptr);
        if (!series) return std::nullopt;
        if (facts.accounts.contains(id)) current.put(id, std::move(*series));
    }

    ValuationSeries scope = scopeSeriesFrom(cached, current, facts, change.from);
    std::vector<KernelDiagnostic> diagnostics = facts.diagnostics;
    diagnostics.insert(diagnostics.end(), ledger.diagnostics.begin(), ledger.diagnostics.end());

    KernelResult::Parts parts{
        .accountSeries = std::move(current),
        .accountStates = keeper ? cached.accountStates : SharedPartsMap<AccountState>(cached.accountStates.copied()),
        .diagnostics = std::move(diagnostics),
        .disposals = cached.disposals,
        .facts = {},  // shared below
        .issues = cached.issues,
        .scopeSeries = std::move(scope),
    };
    parts.sharedFacts = std::move(factsPtr);
    if (keeper) {
        parts.accountSnapshotsLoader = [keeper]() -> std::optional<AccountSnapshotMap> {
            return keeper->accountSnapshots();
        };
        parts.accountSnapshotsOfLoader = [keeper](const std::vector<std::string>& ids) {
            return keeper->accountSnapshotsOf(ids);
        };
        parts.accountSnapshotsFromLoader = [keeper](const std::vector<std::string>& ids, LocalDate from) {
            return keeper->accountSnapshotsOf(ids, from);
        };
    } else {
        parts.accountSnapshots = cached.accountSnapshots();
    }
    parts.sharedLedger = std::move(ledgerPtr);
    parts.surfaces = std::move(surfaces);
    RevalueOutcome outcome;
    outcome.result = std::make_shared<KernelResult>(std::move(parts));
    outcome.accounts = std::move(affected);
    outcome.from = change.from;
    return outcome;
}

}  // namespace

std::optional<RevalueOutcome> revalueQuoteChange(const CachedProjection& cached, const QuoteChange& change,
                                                 CanonicalFacts facts, CompiledLedger ledger,
                                                 ResolvedSurfaces surfaces) {
    auto made = std::make_shared<LedgerAndSurfaces>(std::make_shared<const CompiledLedger>(std::move(ledger)),
                                                    std::move(surfaces));
    return revalue(cached, nullptr, change, std::make_shared<const CanonicalFacts>(std::move(facts)),
                   [made] { return std::move(*made); });
}

std::optional<RevalueOutcome> revalueQuoteChange(const CachedProjection& cached, const QuoteChange& change,
                                                 CanonicalFacts facts) {
    auto made = std::make_shared<LedgerAndSurfaces>(ledgerAndSurfaces(facts));
    return revalue(cached, nullptr, change, std::make_shared<const CanonicalFacts>(std::move(facts)),
                   [made] { return std::move(*made); });
}

QFuture<std::optional<RevalueOutcome>> revalueQuoteChangeOnWorker(std::shared_ptr<const CachedProjection> cached,
                                                                  QuoteChange change,
                                                                  std::shared_ptr<const CanonicalFacts> facts,
                                                                  std::shared_ptr<const KernelResult> previous,
                                                                  SnapshotsAhead ahead) {
    return QtConcurrent::run([cached = std::move(cached), change = std::move(change), facts = std::move(facts),
                              previous = std::move(previous), ahead = std::move(ahead)] {
        return revalue(
            *cached, cached, change, facts, [&] { return ledgerAndSurfaces(*facts, previous.get()); }, ahead);
    });
}

QFuture<std::optional<RevalueOutcome>> revalueQuoteChangeOnWorker(std::shared_ptr<const CachedProjection> cached,
                                                                  QuoteChange change,
                                                                  std::shared_ptr<const CanonicalFacts> facts) {
    return revalueQuoteChangeOnWorker(std::move(cached), std::move(change), std::move(facts), nullptr);
}

QFuture<std::optional<RevalueOutcome>> revalueQuoteChangeOnWorker(std::shared_ptr<const CachedProjection> cached,
                                                                  QuoteChange change, CanonicalFacts facts) {
    return revalueQuoteChangeOnWorker(std::move(cached), std::move(change),
                                      std::make_shared<const CanonicalFacts>(std::move(facts)));
}

}  // namespace qv
