#include "portfolio/application/quote_revalue.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <future>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "core/memory/bulk_memory.h"
#include "features/portfolio/domain/kernel/compile.h"
#include "features/portfolio/domain/kernel/portfolio_kernel.h"
#include "features/portfolio/domain/kernel/surfaces.h"
#include "features/portfolio/domain/kernel/value.h"
#include "portfolio/data/cached_projection.h"

namespace qv {

namespace {

using SnapshotsLoader = std::function<std::optional<AccountSnapshotMap>()>;

// The ledger and the price surfaces of the facts, each on a thread of its own: neither reads the other,
// and on a large ledger each takes a good part of a second.
std::pair<CompiledLedger, ResolvedSurfaces> ledgerAndSurfaces(const CanonicalFacts& facts) {
    auto ledger = std::async(std::launch::async, [&facts] { return compileLedger(facts); });
    ResolvedSurfaces surfaces =
        resolveSurfaces(SurfacesInput{facts.activities, facts.policy.asOf, facts.fxRates, facts.quotes});
    return {ledger.get(), std::move(surfaces)};
}

// The whole-portfolio series: before the first changed day only cached points enter the sums, so the
// cached "@scope" points (summed from the same stored rows) stand for those days and only the days
// from the change on are summed again. That holds while every cached series is one of the result's.
ValuationSeries scopeSeriesFrom(const CachedProjection& cached, const InsertionOrderedMap<ValuationSeries>& current,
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

// With a loader the result's daily snapshots are the cache's, taken when first asked for; without,
// they are copied now.
std::optional<RevalueOutcome> revalue(const CachedProjection& cached, const QuoteChange& change,
                                      std::shared_ptr<const CanonicalFacts> factsPtr,
                                      CompiledLedger ledger, ResolvedSurfaces surfaces,
                                      SnapshotsLoader snapshotsLoader) {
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

    // Only the holders' snapshots are valued: the others' are not even decoded.
    const AccountSnapshotMap snapshots = cached.accountSnapshotsOf(affected);
    ProjectionBundle bundle;
    bundle.accountStates = cached.accountStates;
    bundle.disposals = cached.disposals;
    bundle.issues = cached.issues;
    for (const std::string& id : affected) {
        const auto* list = snapshots.find(id);
        if (!list || list->empty()) return std::nullopt;
        auto byDate = [](const DailyAccountSnapshot& a, const DailyAccountSnapshot& b) { return a.date < b.date; };
        std::vector<DailyAccountSnapshot> sorted;
        const std::vector<DailyAccountSnapshot>* days = list;
        if (!std::is_sorted(list->begin(), list->end(), byDate)) {
            sorted = *list;
            std::stable_sort(sorted.begin(), sorted.end(), byDate);
            days = &sorted;
        }
        // The last snapshot before the change gives the first revalued day its context.
        auto firstFrom = std::lower_bound(days->begin(), days->end(), change.from,
                                          [](const DailyAccountSnapshot& s, LocalDate d) { return s.date < d; });
        if (firstFrom == days->begin()) return std::nullopt;
        bundle.accountSnapshots.put(id, std::vector<DailyAccountSnapshot>(firstFrom - 1, days->end()));
    }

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
    InsertionOrderedMap<ValuationSeries> current;
    for (const auto& [id, old] : cached.seriesByAccount) {
        if (revalued.contains(id)) {
            auto series = merged(id, &old);
            if (!series) return std::nullopt;
            if (facts.accounts.contains(id)) current.put(id, std::move(*series));
        } else if (facts.accounts.contains(id)) {
            ValuationSeries copy;
            copy.scopeId = old.scopeId;
            copy.currency = old.currency;
            copy.diagnostics = old.diagnostics;
            copy.points.reserve(old.points.size());
            prepareBulkCapacity(copy.points);
            copy.points.insert(copy.points.end(), old.points.begin(), old.points.end());
            current.put(id, std::move(copy));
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
        .accountStates = InsertionOrderedMap<AccountState>(cached.accountStates),
        .diagnostics = std::move(diagnostics),
        .disposals = cached.disposals,
        .facts = {},  // shared below
        .issues = cached.issues,
        .scopeSeries = std::move(scope),
    };
    parts.sharedFacts = std::move(factsPtr);
    if (snapshotsLoader)
        parts.accountSnapshotsLoader = std::move(snapshotsLoader);
    else
        parts.accountSnapshots = cached.accountSnapshots();
    parts.ledger = std::move(ledger);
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
    return revalue(cached, change, std::make_shared<const CanonicalFacts>(std::move(facts)), std::move(ledger),
                   std::move(surfaces), nullptr);
}

std::optional<RevalueOutcome> revalueQuoteChange(const CachedProjection& cached, const QuoteChange& change,
                                                 CanonicalFacts facts) {
    auto [ledger, surfaces] = ledgerAndSurfaces(facts);
    return revalueQuoteChange(cached, change, std::move(facts), std::move(ledger), std::move(surfaces));
}

QFuture<std::optional<RevalueOutcome>> revalueQuoteChangeOnWorker(std::shared_ptr<const CachedProjection> cached,
                                                                  QuoteChange change,
                                                                  std::shared_ptr<const CanonicalFacts> facts) {
    return QtConcurrent::run([cached = std::move(cached), change = std::move(change), facts = std::move(facts)] {
        auto [ledger, surfaces] = ledgerAndSurfaces(*facts);
        SnapshotsLoader loader = [cached]() -> std::optional<AccountSnapshotMap> { return cached->accountSnapshots(); };
        return revalue(*cached, change, facts, std::move(ledger), std::move(surfaces), std::move(loader));
    });
}

QFuture<std::optional<RevalueOutcome>> revalueQuoteChangeOnWorker(std::shared_ptr<const CachedProjection> cached,
                                                                  QuoteChange change, CanonicalFacts facts) {
    return revalueQuoteChangeOnWorker(std::move(cached), std::move(change),
                                      std::make_shared<const CanonicalFacts>(std::move(facts)));
}

}  // namespace qv
