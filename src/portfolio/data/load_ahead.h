#pragma once

// Load-ahead: the stored projection read, decoded and hydrated while a kernel run still waits for its
// ledger reads, what a run keeps of it between runs, and what the next quote step reads made ahead.

#include <QFuture>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/state/provider.h"
#include "portfolio/application/quote_revalue.h"
#include "portfolio/data/kernel_run_support.h"
#include "portfolio/data/portfolio_service.h"
#include "portfolio/data/projection_repository.h"

class QObject;

namespace qv {

class FxService;

namespace db {
class AppDatabase;
}

namespace kernel_run {

// The projection last loaded from the cache row, kept while the row stays as it was loaded: the next
// run (an edit after a cache hit, mostly) takes it without reading and decoding the row again. A run
// lets go of it before it writes the row, and keeps what it wrote instead once the write is done,
// under the stamp the row had right after it: a write by anyone else changes the stamp.
//
// A run with nothing kept starts the load ahead of its ledger reads, so that the row is read and decoded
// while they run; the run takes the load over where it reads the cache, and reads the row again only
// when its stamp changed meanwhile.
//
// A new container's cache hit is also put together ahead, as soon as the quote rows are in: the facts
// completed and the cache hydrated with them, while the other inputs come in.
struct HydratedAhead {
    std::shared_ptr<const CachedProjection> cached;
    const CanonicalFacts* facts = nullptr;  // the cache's own facts it was hydrated with
    ResultPtr result;                       // null when the facts do not decode or hydrating failed
};

// What decides whether a stored projection is served ahead, read in one task right behind it: the
// pending markers, and whether any holdings snapshot is kept. The holdings are read here, not taken
// from their provider, whose read may be queued behind the quote rows.
struct AheadChecks {
    std::vector<ProjectionMarker> markers;
    bool holdingsEmpty = false;
};

struct LoadedCache {
    std::optional<ProjectionCacheStamp> stamp;
    std::shared_ptr<const CachedProjection> cached;
    // The projection last kept from a result after its write, and that result.
    std::weak_ptr<const CachedProjection> keptProjection;
    std::weak_ptr<const KernelResult> keptFrom;
    std::optional<QFuture<StampedProjection>> ahead;
    std::weak_ptr<const CachedProjection> hydratedFrom;
    std::optional<QFuture<HydratedAhead>> hydrated;
    // The version of a stored projection served before its activities and rates were read, which
    // then turned out unusable: it is not served that way again.
    std::optional<std::int64_t> listsFailedVersion;
    // The pending markers and holdings read beside the load ahead, for the run that serves from it.
    std::optional<QFuture<AheadChecks>> markersAhead;
    // The launch's exchange-rate pairs, written ahead of the first run's reads (once per database);
    // its outcome is not the run's. The service that wrote them, for the first run to read the ledger
    // behind them: what it ensured is not read again.
    std::optional<QFuture<void>> fxPairsAhead;
    std::shared_ptr<FxService> fxPairsEnsurer;
    // The result last served from a stored projection, and the facts it was hydrated from (the ones
    // kept for that generation): a refold takes the flow shares of its untouched accounts from it.
    std::weak_ptr<const KernelResult> hydratedResult;
    std::weak_ptr<const CanonicalFacts> hydratedFacts;
    // A run's write under way; once done, the projection it stored is the kept one. A run waits for
    // it rather than reading the row while it is written.
    std::optional<QFuture<void>> writing;
    bool writePending() const { return writing && !writing->isFinished(); }
    // Every account's days of the result served last from `from` on, read on the pool right after
    // it was served (see warmNextQuoteStep).
    struct DaysAhead {
        std::weak_ptr<const KernelResult> of;
        LocalDate from;
        QFuture<std::shared_ptr<const AccountSnapshotMap>> days;
    };
    std::optional<DaysAhead> quoteStepDays;
    // The holders the activities give, for the activity list they came from: a run over the same list
    // (a quote step) takes them rather than walking every activity again. Read on the pool.
    // A new list whose activities name the same assets and accounts one for one (an edited amount)
    // takes them too, told from where each activity sits in them.
    struct ActivityHoldersMemo {
        std::mutex mutex;
        std::weak_ptr<const std::vector<ActivityRecord>> of;
        std::shared_ptr<const IndexedActivityHolders> indexed;

        std::shared_ptr<const AssetHolders> forList(const std::shared_ptr<const std::vector<ActivityRecord>>& list) {
            std::shared_ptr<const IndexedActivityHolders> known;
            {
                std::lock_guard lock(mutex);
                if (indexed && of.lock() == list) return indexed->holders;
                known = indexed;
            }
            if (known && giveSameHolders(*known, *list)) {
                std::lock_guard lock(mutex);
                of = list;
                return known->holders;
            }
            auto made = std::make_shared<const IndexedActivityHolders>(indexedActivityHolders(*list));
            std::lock_guard lock(mutex);
            of = list;
            indexed = made;
            return made->holders;
        }
    };
    std::shared_ptr<ActivityHoldersMemo> activityHolders = std::make_shared<ActivityHoldersMemo>();

    // A run lets go of what is kept before it writes the row.
    void forget();
    // The days read ahead for the result the cached projection was kept from, when they cover the
    // asked day.
    SnapshotsAhead quoteStepDaysFor(const std::shared_ptr<const CachedProjection>& cached) const;
};

extern const Provider<std::shared_ptr<LoadedCache>> loadedCacheProvider;

// Only a group with legs in two accounts makes the summed accounts' flows differ from the portfolio's.
bool hasInternalTransfers(const CanonicalFacts& facts);

// A result put together from cached or merged series gets the whole-portfolio flows a run gives: a
// transfer between two of the portfolio's accounts is no flow of the whole.
void applyPortfolioFlows(KernelResult& result);

// A result hydrated from the cache it was stored from gets the flows of the "@scope" days stored with
// it: what applyPortfolioFlows made of them when it was stored, so the facts' activities need not be
// read to serve it. Without stored flows, only a ledger with transfers between its accounts needs
// them made again: false then.
bool applyStoredScopeFlows(KernelResult& result, const CachedProjection& cached);

// The cached projection hydrated with its facts, with the whole-portfolio flows.
KernelResult hydrated(const std::shared_ptr<const CachedProjection>& cached, const CanonicalFacts& facts);

// The stored projection read and decoded on the database thread and the pool while the ledger
// rows are read: only a new container (or one after a write) has nothing kept. The markers are
// read right behind what serving needs, ahead of the rest of the stored projection.
void loadAhead(LoadedCache& loaded, const std::shared_ptr<ProjectionRepository>& repo,
               const std::shared_ptr<db::AppDatabase>& database);

// What decides whether the stored projection is served ahead, read on the database thread.
QFuture<AheadChecks> readAheadChecks(const std::shared_ptr<db::AppDatabase>& database,
                                     const std::shared_ptr<ProjectionRepository>& repo);

// A stored projection hydrated to be served ahead of the ledger: its facts take their quotes from the
// rows later.
struct ServedAhead {
    ResultPtr result;                       // null when it cannot be served this way
    const CanonicalFacts* facts = nullptr;  // the cache's own
    std::shared_ptr<LaterQuotesMaker> quotes;
};
ServedAhead hydrateToServeAhead(const std::shared_ptr<const CachedProjection>& cached, std::thread::id thread,
                                const LaterQuotes::ReadNow& readNow);

// Reads the quote rows on the database thread, blocking: for the facts' quotes of a projection served
// ahead, when a reader needs them before the run's rows arrive.
LaterQuotes::ReadNow quoteRowsReader(std::weak_ptr<db::AppDatabase> database);

// Not served ahead, the stored facts' long lists decode on the pool while the run waits for its
// other inputs (a reader that comes first waits for them). Served, they decode after serving:
// before, they would only take processors from the load.
void decodeFactsListsAhead(const LoadedCache& loaded, QObject* context);

// The facts' quotes made from the rows the run reads, once they arrive; then the ledger and the
// price surfaces a page reads are made on the pool too, as a run makes them.
void makeQuotesLater(std::shared_ptr<LaterQuotesMaker> quotes, const ResultPtr& result,
                     const QFuture<QuoteRows>& quoteRows, QObject* context);

// With the quote rows in, the facts of the cache a run will most likely serve are completed on the
// pool while the other inputs come in; the cache hit then finds them done. Speculative: a cache found
// changed at the read wastes only the work.
void completeFactsAhead(const std::shared_ptr<LoadedCache>& loaded, const std::shared_ptr<FactsCache>& factsCache,
                        const std::shared_ptr<const QuoteRows>& quotes, QObject* context);

// The load started ahead becomes the kept one; the read after it checks that the row still has its
// stamp. Whether it was taken: a failed load is read again there, where its failure counts, and
// another run may have taken it over, or a write dropped it, meanwhile.
bool takeOverLoadAhead(LoadedCache& loaded, const QFuture<StampedProjection>& done);

// A quote step most likely comes next (the day's quotes after an edit, the next sync). What it reads
// of a result put together from the cache, its ledger and the holders' last days (decoded from the
// stored snapshots), is made on the pool ahead of it, one thread each: the days while the database
// thread writes the result (the step waits for that write), the ledger, a hundred megabytes and
// more, once the write is done and has let go of its own texts.
void warmNextQuoteStep(LoadedCache& loaded, const ResultPtr& result, QFuture<void> written);

}  // namespace kernel_run
}  // namespace qv
