#pragma once

// The projection as stored, loaded back (ProjectionRepository::load), and the pure operations over
// it: a KernelResult without a kernel run (hydrate), the merge of a refold of some accounts into it,
// and the sum of per-account series into the whole-portfolio ("@scope") series.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "features/portfolio/domain/kernel/kernel_records.h"
#include "features/portfolio/domain/kernel/shared_parts_map.h"
#include "portfolio/data/projection_json.h"

namespace qv {

class KernelResult;
class QuoteRows;
using AccountSnapshotMap = InsertionOrderedMap<std::vector<DailyAccountSnapshot>>;
// Account id → first day to replace.
using DirtyAccounts = InsertionOrderedMap<LocalDate>;

struct CachedProjection {
    InsertionOrderedMap<AccountState> accountStates;
    InsertionOrderedMap<ValuationSeries> seriesByAccount;
    ValuationSeries scopeSeries;
    std::vector<LotDisposal> disposals;
    std::vector<ActivityIssue> issues;
    std::int64_t version = 0;
    std::string asOfKey;                                // "" when the text has none
    std::string factsText;                              // the stored facts member, undecoded
    OrderedJson accountSnapshotsJson;                   // a cache text that embeds the daily snapshots; usually null
    InsertionOrderedMap<std::string> snapshotPayloads;  // account id → stored payload text
    std::chrono::milliseconds loadDuration{0};

    // The stored facts, decoded on first use and kept; null while they do not decode. Facts stored
    // without their quotes take them from `quoteRows`, the current quote rows: with no quote marker
    // pending, those are the rows the stored projection was built from. Null rows leave such facts
    // undecoded.
    const CanonicalFacts* facts(const QuoteRows* quoteRows) const;
    const CanonicalFacts* facts(const QuoteRows& quoteRows) const { return facts(&quoteRows); }
    // Decodes the stored facts but for the quotes they take from the rows, before the rows are read:
    // facts() then only builds those quotes. Any thread; decodes once.
    void decodeFactsAhead() const;
    // One snapshot per day from each account's first stored day to the as-of day, expanded from the
    // compacted lists on first use and kept.
    const AccountSnapshotMap& accountSnapshots() const;
    // The same for the given accounts alone: only their payloads are decoded, unless every account
    // was expanded already.
    AccountSnapshotMap accountSnapshotsOf(const std::vector<std::string>& accountIds) const;
    // Whether any daily snapshots are stored, without decoding them.
    bool hasStoredSnapshots() const;

private:
    // A projection kept in memory serves one run after another, and an abandoned run may still read it.
    // A copy gets a lock of its own.
    struct Lock {
        Lock() = default;
        Lock(const Lock&) {}
        Lock& operator=(const Lock&) { return *this; }
        std::mutex mutex;
    };
    mutable Lock lazyMutex_;
    mutable std::optional<CanonicalFacts> facts_;
    // What decodeFactsAhead() gave while facts() has not completed it: the facts without their quotes
    // (none when the text does not decode).
    struct FactsAhead {
        std::optional<CanonicalFacts> decoded;
        bool quotesFromRows = false;
    };
    mutable std::optional<FactsAhead> factsAhead_;
    mutable std::optional<AccountSnapshotMap> snapshots_;
};

// Every day from a list's first snapshot to the as-of day (calendar days) carries the last stored
// snapshot on or before it. An as-of key that does not parse leaves the lists as they are; an empty
// list drops the account.
AccountSnapshotMap expandSnapshots(const AccountSnapshotMap& compacted, const std::string& asOfKey);

// A result from the cache and the given facts; the daily snapshots load lazily from the cache.
KernelResult hydrateCachedProjection(const std::shared_ptr<const CachedProjection>& cached, CanonicalFacts facts);

// The cache with a refold laid over it: each refolded account takes the refold's data from its first
// dirty day (all of it without one) and keeps the cache's before, so an account the refold no longer
// books keeps nothing from that day; accounts no longer in the facts are dropped. The other accounts' parts are the cache's, shared, and the merged daily snapshots are
// put together when read; the result keeps the cache, the refold and the facts alive.
KernelResult mergeProjection(const std::shared_ptr<const CachedProjection>& cached,
                             const std::shared_ptr<const KernelResult>& result, const DirtyAccounts& dirtyAccounts,
                             const std::shared_ptr<const CanonicalFacts>& facts,
                             const std::set<std::string>& refoldAccounts);

// Sums the points of equal dates (equal date values) into "@scope" points in the base currency.
ValuationSeries aggregateProjectionSeries(const InsertionOrderedMap<ValuationSeries>& series,
                                          const std::string& baseCurrency);
ValuationSeries aggregateProjectionSeries(const SharedPartsMap<ValuationSeries>& series,
                                          const std::string& baseCurrency);

// The running sum of one "@scope" day.
class ScopeAccumulator {
public:
    explicit ScopeAccumulator(LocalDate date) : date_(date) {}
    void add(const DailyValuation& v);
    DailyValuation toDailyValuation(const std::string& currency) const;

private:
    LocalDate date_;
    Decimal cashBalanceBase_, liabilityBalanceBase_, investmentMarketValueBase_, totalValueBase_, costBasisBase_,
        bookBasisBase_, netContributionBase_, performanceEligibleValueBase_;
    ValueStatus valueStatus_ = ValueStatus::complete;
    BasisStatus basisStatus_ = BasisStatus::notApplicable;
    DailyFlow flow_;
};

}  // namespace qv
