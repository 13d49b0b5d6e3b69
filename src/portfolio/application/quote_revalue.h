#pragma once

// New quotes for assets the cached books hold: only the value stage runs again, over the holders'
// cached daily snapshots from the first changed quote day, and its points replace the cached ones
// from that day on.

#include <QFuture>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/local_date.h"

namespace qv {

class KernelResult;
class ResolvedSurfaces;
template <typename V>
class InsertionOrderedMap;
struct DailyAccountSnapshot;
using AccountSnapshotMap = InsertionOrderedMap<std::vector<DailyAccountSnapshot>>;
struct CachedProjection;
struct CanonicalFacts;
struct CompiledLedger;

struct QuoteChange {
    std::unordered_set<std::string> assetIds;
    LocalDate from;  // the earliest changed quote day; 1970-01-01 when unknown
};

struct RevalueOutcome {
    std::shared_ptr<KernelResult> result;
    std::vector<std::string> accounts;  // revalued, in the cached states' order
    LocalDate from;
};

// Nothing when the change cannot be revalued: no cached account holds a changed asset, a holder has
// no cached snapshot before `from`, or the value stage gives a holder no points from `from` on. The
// facts are the current ones; ledger and surfaces are built from them. Writes nothing.
std::optional<RevalueOutcome> revalueQuoteChange(const CachedProjection& cached, const QuoteChange& change,
                                                 CanonicalFacts facts, CompiledLedger ledger,
                                                 ResolvedSurfaces surfaces);

// The same with the ledger compiled and the surfaces resolved from the facts first.
std::optional<RevalueOutcome> revalueQuoteChange(const CachedProjection& cached, const QuoteChange& change,
                                                 CanonicalFacts facts);

// The same on a worker thread, so that compiling, resolving and valuing never hold up the UI. The
// cached projection must not be read by anyone else until the future has finished.
QFuture<std::optional<RevalueOutcome>> revalueQuoteChangeOnWorker(std::shared_ptr<const CachedProjection> cached,
                                                                  QuoteChange change, CanonicalFacts facts);
// The same over facts shared read-only: the result keeps them, uncopied.
QFuture<std::optional<RevalueOutcome>> revalueQuoteChangeOnWorker(std::shared_ptr<const CachedProjection> cached,
                                                                  QuoteChange change,
                                                                  std::shared_ptr<const CanonicalFacts> facts);
// The holders' snapshots read ahead of the step, as CachedProjection::accountSnapshotsOf(ids, from)
// gives them: the accounts it has no list for are read from the cache.
using SnapshotsAhead = std::function<AccountSnapshotMap(const std::vector<std::string>& accountIds, LocalDate from)>;

// The same, taking the ledger of `previous` (the last result, mostly) when its facts compile alike,
// and the holders' snapshots from `ahead` when given.
QFuture<std::optional<RevalueOutcome>> revalueQuoteChangeOnWorker(std::shared_ptr<const CachedProjection> cached,
                                                                  QuoteChange change,
                                                                  std::shared_ptr<const CanonicalFacts> facts,
                                                                  std::shared_ptr<const KernelResult> previous,
                                                                  SnapshotsAhead ahead = {});

}  // namespace qv
