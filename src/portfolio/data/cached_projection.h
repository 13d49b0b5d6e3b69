#pragma once

// The projection as stored, loaded back (ProjectionRepository::load), and the pure operations over
// it: a KernelResult without a kernel run (hydrate), the merge of a refold of some accounts into it,
// and the sum of per-account series into the whole-portfolio ("@scope") series.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/database/quote_rows.h"
#include "kernel/kernel_records.h"
#include "kernel/shared_parts_map.h"
#include "portfolio/data/projection_json.h"

namespace qv {

class KernelResult;
using AccountSnapshotMap = InsertionOrderedMap<std::vector<DailyAccountSnapshot>>;
// Account id → first day to replace.
using DirtyAccounts = InsertionOrderedMap<LocalDate>;

// The quotes of stored facts that take them from the quote rows, made once the rows are read: a
// reader waits until make() ran. Serving a stored projection does not wait for the rows.
//
// The rows reach the thread that `deliveringThread` names (the UI thread) before they are made: a
// reader there would wait for itself, so it reads them itself with `readNow` instead. So does the
// first reader once no maker is left (orphan()). Rows that cannot be read give no quotes.
class LaterQuotes final : public ImmutableList<QuoteObservation>::Source {
public:
    using Items = ImmutableList<QuoteObservation>::Items;
    using ReadNow = std::function<std::optional<QuoteRows>()>;
    // `head`: the facts' policy and assets, what their quotes are built with.
    LaterQuotes(CanonicalFacts head, std::thread::id deliveringThread, ReadNow readNow)
        : head_(std::move(head)), deliveringThread_(deliveringThread), readNow_(std::move(readNow)) {}
    // Builds the quotes from the rows; null rows (they could not be read) give none. Only the first
    // call counts.
    void make(const QuoteRows* rows) { build(rows); }
    // Nobody will call make(): the readers read the rows themselves.
    void orphan();
    Items items() const override;
    bool ready() const override;

private:
    void build(const QuoteRows* rows) const;

    CanonicalFacts head_;
    std::thread::id deliveringThread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // Under the lock.
    mutable ReadNow readNow_;  // dropped once made
    mutable bool done_ = false;
    mutable bool orphaned_ = false;
    mutable bool reading_ = false;
    mutable Items items_;
};

// Whoever holds a list to come makes it; one let go of unmade leaves it to its readers.
class LaterQuotesMaker {
public:
    explicit LaterQuotesMaker(std::shared_ptr<LaterQuotes> quotes) : quotes_(std::move(quotes)) {}
    ~LaterQuotesMaker() {
        if (quotes_) quotes_->orphan();
    }
    LaterQuotesMaker(const LaterQuotesMaker&) = delete;
    LaterQuotesMaker& operator=(const LaterQuotesMaker&) = delete;
    void make(const QuoteRows* rows) {
        if (quotes_) quotes_->make(rows);
        quotes_.reset();
    }

private:
    std::shared_ptr<LaterQuotes> quotes_;
};

// What a load reads after the rows a cache hit is served from: the snapshot payloads and, for a cache
// text that keeps its facts apart, the facts row. Readers wait until they are in; parts never read (the
// database went away first) come as unusable.
class StoredRest {
public:
    struct Parts {
        bool usable = false;  // false: read after the cache row changed, or not read
        std::shared_ptr<const std::string> factsText;  // null: no facts row read (or none found)
        InsertionOrderedMap<std::string> snapshotPayloads;
    };
    // The digest the cache text names for its facts row; empty when its facts are in it. Set by the
    // load before the parts are delivered.
    std::string factsDigest;

    // Only the first call counts.
    void deliver(Parts parts);
    // Both wait.
    bool usable() const;
    const InsertionOrderedMap<std::string>& snapshotPayloads() const;
    // The same without waiting: null until delivered.
    std::shared_ptr<const InsertionOrderedMap<std::string>> payloadsIfDelivered() const;
    bool ready() const;
    // The facts row's text when it is the one the cache text names (checked once); null otherwise.
    std::shared_ptr<const std::string> factsText() const;
    // Once delivered, the same payloads (shared, not copied) without the facts row: what a holder of
    // the daily snapshots alone keeps, the tens of megabytes of the facts text let go. Null before.
    std::shared_ptr<const StoredRest> snapshotsAlone() const;
    // The facts row's text is no longer kept here (readers holding it keep theirs): later readers
    // find none, as when the row could not be read.
    void letFactsTextGo() const;

private:
    void waitDelivered() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable delivered_;
    bool done_ = false;
    bool usable_ = false;
    mutable std::shared_ptr<const std::string> factsText_;  // under the lock
    std::shared_ptr<const InsertionOrderedMap<std::string>> payloads_;
    mutable std::once_flag checked_;
    mutable bool factsMatch_ = false;
};

// The digest that ties a facts row to the cache text written with it.
std::string storedTextDigest(std::string_view text);

struct CachedProjection {
private:
    // Declared first, so gone last: see ~CachedProjection.
    struct HeapRelease {
        HeapRelease() = default;
        HeapRelease(const HeapRelease&) {}
        HeapRelease& operator=(const HeapRelease&) { return *this; }
        ~HeapRelease();
        bool armed = false;
    };
    HeapRelease heapRelease_;

public:
    CachedProjection() = default;
    CachedProjection(const CachedProjection&) = default;
    CachedProjection(CachedProjection&&) = default;
    CachedProjection& operator=(const CachedProjection&) = default;
    CachedProjection& operator=(CachedProjection&&) = default;
    // A large projection loaded from the store is let go of on a worker while the next step's write
    // already runs: the heap its parts freed goes back to the system once the last of them is gone,
    // or the write's buffers come on top of it.
    ~CachedProjection();

    // Entries of their own: a result made from the projection shares them without holding the rest of it.
    SharedPartsMap<AccountState> accountStates;
    // Shared entries: a projection kept after a write shares the series of the result it was kept
    // from, and of the projection that result was merged into, instead of copying them.
    SharedPartsMap<ValuationSeries> seriesByAccount;
    ValuationSeries scopeSeries;
    std::vector<LotDisposal> disposals;
    std::vector<ActivityIssue> issues;
    std::int64_t version = 0;
    std::string asOfKey;                                // "" when the text has none
    std::string factsText;                              // the stored facts member, undecoded (see storedFactsText)
    // The same text when its writer shares it (heldProjection): tens of megabytes not copied. Taken
    // before `factsText` when set.
    std::shared_ptr<const std::string> sharedFactsText;
    OrderedJson accountSnapshotsJson;                   // a cache text that embeds the daily snapshots; usually null
    InsertionOrderedMap<std::string> snapshotPayloads;  // account id → stored payload text (see rest)
    // A cache text that keeps its facts in a row of their own: the facts but for their activities and
    // rates (factsHeadText), what serving needs; empty otherwise.
    std::string factsHead;
    // When set, the snapshot payloads and the facts row are read after the rest, and taken from here.
    std::shared_ptr<const StoredRest> rest;
    std::chrono::milliseconds loadDuration{0};
    // The flows of the stored result's "@scope" days, by epoch day, the days without one left out;
    // absent in a text written without them.
    std::optional<std::vector<std::pair<std::int64_t, DailyFlow>>> scopeFlows;
    // Set in a projection kept from the result its writer stored (heldProjection): the daily snapshots
    // are that result's, which the stored payloads expand to.
    std::shared_ptr<const KernelResult> snapshotsFrom;

    // The stored facts text: `factsText`, or the facts row's once read (a reader waits for it). Null
    // when that row is missing, damaged or not the one the cache text was written with.
    const std::string* storedFactsText() const;
    // The same, held by the caller: a facts row's text may be let go meanwhile (letStoredFactsTextGo).
    std::shared_ptr<const std::string> sharedStoredFactsText() const;
    // Lets a facts row's text go once nothing of this projection reads it any more (its facts and their
    // lists are decoded; decodes the lists first if need be): the caller is done with the text, and this
    // projection is about to be replaced. Readers after find no text. Any thread.
    void letStoredFactsTextGo() const;

    // The stored facts, decoded on first use and kept; null while they do not decode. Facts stored
    // without their quotes take them from `quoteRows`, the current quote rows: with no quote marker
    // pending, those are the rows the stored projection was built from. Null rows leave such facts
    // undecoded.
    const CanonicalFacts* facts(const QuoteRows* quoteRows) const;
    const CanonicalFacts* facts(const QuoteRows& quoteRows) const { return facts(&quoteRows); }
    // Decodes the stored facts but for the quotes they take from the rows, before the rows are read:
    // facts() then only builds those quotes. Any thread; decodes once.
    void decodeFactsAhead() const;
    // The stored facts now, before the quote rows are read, their activities and rates decoded when
    // first read: facts that take their quotes from the rows get a list made later, whose maker is returned (the caller makes it with the rows the
    // projection was built from, once read). From then on facts() gives these facts. Null facts when
    // they do not decode; no maker when their quotes are there already.
    std::pair<const CanonicalFacts*, std::shared_ptr<LaterQuotesMaker>> factsQuotedLater(
        std::thread::id deliveringThread, LaterQuotes::ReadNow readNow) const;
    // Decodes the stored facts' activities and rates if they are still to come (see factsQuotedLater);
    // true when either turned out unusable. Any thread.
    bool factsListsFailed() const;
    // One snapshot per day from each account's first stored day to the as-of day, expanded from the
    // compacted lists on first use and kept.
    const AccountSnapshotMap& accountSnapshots() const;
    // The same for the given accounts alone: only their payloads are decoded, unless every account
    // was expanded already.
    AccountSnapshotMap accountSnapshotsOf(const std::vector<std::string>& accountIds) const;
    // The same, of which only the days from the last one before `from` on count (as
    // KernelResult::accountSnapshotsFrom): the stored days before it are read only for their positions.
    AccountSnapshotMap accountSnapshotsOf(const std::vector<std::string>& accountIds, LocalDate from) const;
    // The same, where an account in `before` needs only its days before its day there: those from it
    // on may be left out (a refold replaces them), and are not decoded from the stored payloads.
    AccountSnapshotMap accountSnapshotsOf(const std::vector<std::string>& accountIds, LocalDate from,
                                          const InsertionOrderedMap<LocalDate>& before) const;
    // Whether any daily snapshots are stored, without decoding them.
    bool hasStoredSnapshots() const;
    // A copy of `disposals` for a result: the spare one the load made while it read the rest, once,
    // then copies made now.
    std::vector<LotDisposal> disposalsCopy() const;
    // Set by the load.
    void setSpareDisposals(std::vector<LotDisposal> spare) { spareDisposals_ = std::move(spare); }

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
    // Decodes the facts' activities and rates when not done yet; true when either is unusable.
    mutable std::function<bool()> factsListsFailed_;
    // The facts for a reader that uses them whole: null when their lists turn out unusable.
    const CanonicalFacts* usableFacts() const;
    // The snapshot payloads, from `rest` when it is set (waits for them).
    const InsertionOrderedMap<std::string>& storedPayloads() const;
    // Whether parts read after the rest came unusable (waits for them).
    bool restUnusable() const;
    // The facts but for the quotes, decoded from the head or the text; under the lock.
    void decodeAheadLocked() const;
    // Whether every account's days were expanded and kept; takes the lock.
    bool snapshotsExpanded() const;
    mutable std::optional<AccountSnapshotMap> snapshots_;  // set once, under the lock
    mutable std::optional<std::vector<LotDisposal>> spareDisposals_;  // under the lock
};

// The stored snapshot payloads `cached` holds, shared with it, once read (never waits); null when there
// are none yet.
std::shared_ptr<const InsertionOrderedMap<std::string>> storedPayloadsIfRead(
    const std::shared_ptr<const CachedProjection>& cached);

// The projection a load of the cache row would give right after `result` was stored in it with the
// given facts member: kept by its writer in place of reading the row back. The facts are not decoded
// from the text (a reader of facts() decodes them); the series are the result's, the "@scope" sums
// made from them as a load makes them from the stored rows.
// The states and the series without diagnostics are the result's entries, shared: each holds its part
// alone (a result's parts never point into the projection it was made from, which would keep that whole
// projection alive, and through it the one before).
std::shared_ptr<const CachedProjection> heldProjection(std::shared_ptr<const KernelResult> result, std::int64_t version,
                                                       std::string asOfKey,
                                                       std::shared_ptr<const std::string> factsText);

// Every day from a list's first snapshot to the as-of day (calendar days) carries the last stored
// snapshot on or before it. An as-of key that does not parse leaves the lists as they are; an empty
// list drops the account.
AccountSnapshotMap expandSnapshots(const AccountSnapshotMap& compacted, const std::string& asOfKey);
// The same ending before `before` when that comes first; a list then left with no day stays, empty.
AccountSnapshotMap expandSnapshotsBefore(const AccountSnapshotMap& compacted, const std::string& asOfKey,
                                         std::optional<LocalDate> before);

// The days of a list from the last one before `from` on, in date order; none when no day lies
// before `from`.
std::vector<DailyAccountSnapshot> snapshotsFromDayBefore(const std::vector<DailyAccountSnapshot>& days, LocalDate from);

// A result from the cache and the given facts; the daily snapshots load lazily from the cache.
KernelResult hydrateCachedProjection(const std::shared_ptr<const CachedProjection>& cached, CanonicalFacts facts);
// The same holding the given facts, not a copy of them (the cache's own facts, mostly).
KernelResult hydrateCachedProjection(const std::shared_ptr<const CachedProjection>& cached,
                                     std::shared_ptr<const CanonicalFacts> facts);

// The cache with a refold laid over it: each refolded account takes the refold's data from its first
// dirty day (all of it without one) and keeps the cache's before, so an account the refold no longer
// books keeps nothing from that day; accounts no longer in the facts are dropped. The other accounts' parts are the cache's, shared, and the merged daily snapshots are
// put together when read; the result keeps the cache, the refold and the facts alive. Without
// `sumScope` the "@scope" series is left empty, for a caller that sets its own.
KernelResult mergeProjection(const std::shared_ptr<const CachedProjection>& cached,
                             const std::shared_ptr<const KernelResult>& result, const DirtyAccounts& dirtyAccounts,
                             const std::shared_ptr<const CanonicalFacts>& facts,
                             const std::set<std::string>& refoldAccounts, bool sumScope = true);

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
    // The same, its texts shared with the other days'.
    DailyValuation toDailyValuation(const SharedText& scope, const SharedText& currency) const;

private:
    LocalDate date_;
    Decimal cashBalanceBase_, liabilityBalanceBase_, investmentMarketValueBase_, totalValueBase_, costBasisBase_,
        bookBasisBase_, netContributionBase_, performanceEligibleValueBase_;
    ValueStatus valueStatus_ = ValueStatus::complete;
    BasisStatus basisStatus_ = BasisStatus::notApplicable;
    DailyFlow flow_;
};

}  // namespace qv
