#include "portfolio/application/quote_revalue.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "features/portfolio/domain/kernel/compile.h"
#include "features/portfolio/domain/kernel/portfolio_kernel.h"
#include "features/portfolio/domain/kernel/surfaces.h"
#include "features/portfolio/domain/kernel/value.h"
#include "portfolio/data/cached_projection.h"

namespace qv {

std::optional<RevalueOutcome> revalueQuoteChange(const CachedProjection& cached, const QuoteChange& change,
                                                 CanonicalFacts facts, CompiledLedger ledger,
                                                 ResolvedSurfaces surfaces) {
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

    const AccountSnapshotMap& snapshots = cached.accountSnapshots();
    ProjectionBundle bundle;
    bundle.accountStates = cached.accountStates;
    bundle.disposals = cached.disposals;
    bundle.issues = cached.issues;
    for (const std::string& id : affected) {
        const auto* list = snapshots.find(id);
        if (!list || list->empty()) return std::nullopt;
        std::vector<DailyAccountSnapshot> sorted = *list;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const DailyAccountSnapshot& a, const DailyAccountSnapshot& b) { return a.date < b.date; });
        // The last snapshot before the change gives the first revalued day its context.
        auto firstFrom = std::lower_bound(sorted.begin(), sorted.end(), change.from,
                                          [](const DailyAccountSnapshot& s, LocalDate d) { return s.date < d; });
        if (firstFrom == sorted.begin()) return std::nullopt;
        bundle.accountSnapshots.put(id, std::vector<DailyAccountSnapshot>(firstFrom - 1, sorted.end()));
    }

    ValueRequest request;
    request.facts = &facts;
    request.ledger = &ledger;
    request.bundle = &bundle;
    request.surfaces = &surfaces;
    ValueBundle valued = valuePortfolio(request);

    InsertionOrderedMap<ValuationSeries> series = cached.seriesByAccount;
    for (const std::string& id : affected) {
        const ValuationSeries* fresh = valued.accountSeries.find(id);
        if (!fresh || fresh->points.empty()) return std::nullopt;
        ValuationSeries merged;
        merged.scopeId = id;
        merged.currency = fresh->currency;
        if (const ValuationSeries* old = series.find(id)) {
            for (const DailyValuation& p : old->points) {
                if (p.date < change.from) merged.points.push_back(p);
            }
        }
        const std::size_t kept = merged.points.size();
        for (const DailyValuation& p : fresh->points) {
            if (p.date >= change.from) merged.points.push_back(p);
        }
        if (merged.points.size() == kept) return std::nullopt;
        series.put(id, std::move(merged));
    }
    InsertionOrderedMap<ValuationSeries> current;
    for (auto& [id, s] : series) {
        if (facts.accounts.contains(id)) current.put(id, std::move(s));
    }

    ValuationSeries scope = aggregateProjectionSeries(current, facts.policy.baseCurrency);
    std::vector<KernelDiagnostic> diagnostics = facts.diagnostics;
    diagnostics.insert(diagnostics.end(), ledger.diagnostics.begin(), ledger.diagnostics.end());

    KernelResult::Parts parts{
        .accountSeries = std::move(current),
        .accountStates = cached.accountStates,
        .diagnostics = std::move(diagnostics),
        .disposals = cached.disposals,
        .facts = std::move(facts),
        .issues = cached.issues,
        .scopeSeries = std::move(scope),
        .accountSnapshots = snapshots,
    };
    parts.ledger = std::move(ledger);
    parts.surfaces = std::move(surfaces);
    RevalueOutcome outcome;
    outcome.result = std::make_shared<KernelResult>(std::move(parts));
    outcome.accounts = std::move(affected);
    outcome.from = change.from;
    return outcome;
}

std::optional<RevalueOutcome> revalueQuoteChange(const CachedProjection& cached, const QuoteChange& change,
                                                 CanonicalFacts facts) {
    CompiledLedger ledger = compileLedger(facts);
    ResolvedSurfaces surfaces =
        resolveSurfaces(SurfacesInput{facts.activities, facts.policy.asOf, facts.fxRates, facts.quotes});
    return revalueQuoteChange(cached, change, std::move(facts), std::move(ledger), std::move(surfaces));
}

QFuture<std::optional<RevalueOutcome>> revalueQuoteChangeOnWorker(std::shared_ptr<const CachedProjection> cached,
                                                                  QuoteChange change, CanonicalFacts facts) {
    return QtConcurrent::run(
        [cached = std::move(cached), change = std::move(change), facts = std::move(facts)]() mutable {
            return revalueQuoteChange(*cached, change, std::move(facts));
        });
}

}  // namespace qv
