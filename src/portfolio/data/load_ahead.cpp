/*
 * Prepares the stored projection while a kernel run still waits for its inputs, and afterwards the
 * days and ledger the next quote step reads. The shared state is one LoadedCache: loadAhead fills
 * its `ahead`, takeOverLoadAhead turns that into `cached` with its stamp, and forget drops both.
 * Hydration has two routes: completeFactsAhead works with quote rows already in hand, while
 * hydrateToServeAhead goes without them and makeQuotesLater brings them in afterwards. A failure
 * in work done ahead ends as a null, empty or false answer, and the run or step then does that
 * work itself.
 */
#include "portfolio/data/load_ahead.h"

#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <unordered_map>

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/database/daos/quote_dao.h"
#include "core/text/number_text.h"
#include "kernel/portfolio_kernel.h"
#include "platform/database/database_providers.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/parallel_work.h"
#include "portfolio/data/projection_providers.h"

namespace qv::kernel_run {

const Provider<std::shared_ptr<LoadedCache>> loadedCacheProvider{"loadedCacheProvider", [](Ref& ref) {
                                                                     // Ties the kept projection to its database: a new
                                                                     // database starts with an empty LoadedCache, not
                                                                     // with a row loaded from the previous one.
                                                                     ref.watch(appDatabaseProvider);
                                                                     return std::make_shared<LoadedCache>();
                                                                 }};

// Remembers the first account seen for each group and stops at the first leg that differs. Legs
// (g1, A), (g1, A), (g1, B) give true at the third; activities without a group id never count. The
// map points at the account ids inside `facts` and copies none.
bool hasInternalTransfers(const CanonicalFacts& facts) {
    std::unordered_map<std::string, const std::string*> firstAccount;
    for (const CanonicalActivity& a : facts.activities) {
        if (!a.sourceGroupId || a.sourceGroupId->empty()) continue;
        auto [it, inserted] = firstAccount.try_emplace(*a.sourceGroupId, &a.accountId.str());
        if (!inserted && *it->second != a.accountId) return true;
    }
    return false;
}

void applyPortfolioFlows(KernelResult& result) {
    // Without such transfers the summed series already has the right flows, so the rebuild, which
    // needs the ledger and the surfaces, is skipped.
    if (!hasInternalTransfers(result.facts())) return;
    result.setScopeSeries(
        portfolioScopeSeries(result.accountSeries(), result.facts(), result.ledger(), result.surfaces()));
}

// Walks the scope points and the stored flows side by side in one pass, which relies on both being
// in ascending day order. False leaves the result untouched, with flows that still need to be made
// from the activities.
bool applyStoredScopeFlows(KernelResult& result, const CachedProjection& cached) {
    if (!cached.scopeFlows) return !hasInternalTransfers(result.facts());
    ValuationSeries scope = result.scopeSeries();
    const auto& flows = *cached.scopeFlows;
    auto next = flows.begin();
    bool changed = false;
    for (DailyValuation& point : scope.points) {
        const std::int64_t day = point.date.epochDay();
        while (next != flows.end() && next->first < day) ++next;
        // A day without a stored entry gets an empty flow, not the summed one it had. With flows
        // stored for days 10 and 12, the points 10, 11 and 12 get the first flow, an empty one and
        // the second.
        const DailyFlow stored = next != flows.end() && next->first == day ? next->second : DailyFlow{};
        if (stored == point.flow) continue;
        point.flow = stored;
        changed = true;
    }
    // The edits were made on a copy of the series, so it is set back only when a flow really
    // differed.
    if (changed) result.setScopeSeries(std::move(scope));
    return true;
}

// Makes the flows again from the activities where transfers need it, so unlike hydrateToServeAhead
// it also works for a projection stored without flows.
KernelResult hydrated(const std::shared_ptr<const CachedProjection>& cached, const CanonicalFacts& facts) {
    KernelResult result = hydrateCachedProjection(cached, facts);
    applyPortfolioFlows(result);
    return result;
}

void loadAhead(LoadedCache& loaded, const std::shared_ptr<ProjectionRepository>& repo,
               const std::shared_ptr<db::AppDatabase>& database) {
    // The pending write counts too: after forget() nothing is kept, and without this check a load
    // could start on a row that is just being replaced.
    if (loaded.cached || loaded.ahead || loaded.writePending()) return;
    loaded.ahead =
        repo->loadUnlessUnchanged(std::nullopt,
                                  [&loaded, database, repo] { loaded.markersAhead = readAheadChecks(database, repo); })
            .then(QThreadPool::globalInstance(), [](StampedProjection stamped) {
                if (stamped.cached) stamped.cached->decodeFactsAhead();
                return stamped;
            });
}

QFuture<AheadChecks> readAheadChecks(const std::shared_ptr<db::AppDatabase>& database,
                                     const std::shared_ptr<ProjectionRepository>& repo) {
    // The default checks hold no markers and holdingsEmpty false, so false here does not show that
    // holdings exist.
    if (!database) return readyFuture(AheadChecks{});  // not served ahead
    return database->run([repo](db::Executor& ex) {
        AheadChecks checks;
        checks.markers = repo->pendingMarkers(ex);
        checks.holdingsEmpty = HoldingsService::load(ex)->isEmpty();
        return checks;
    });
}

// Callers must go by `result` alone: `facts` and `quotes` may be set although it is null, as they
// are filled in before the steps that can still fail.
ServedAhead hydrateToServeAhead(const std::shared_ptr<const CachedProjection>& cached, std::thread::id thread,
                                const LaterQuotes::ReadNow& readNow) {
    ServedAhead out;
    try {
        auto [facts, quotes] = cached->factsQuotedLater(thread, readNow);
        out.quotes = std::move(quotes);
        out.facts = facts;
        if (!facts) return out;
        // The cache's own facts, held rather than copied.
        KernelResult result = hydrateCachedProjection(cached, std::shared_ptr<const CanonicalFacts>(cached, facts));
        // With transfers between accounts and no stored flows the result is dropped here, since
        // making the flows would mean reading the activities.
        if (applyStoredScopeFlows(result, *cached)) out.result = madeFreedOnWorker<KernelResult>(std::move(result));
    } catch (...) {
        out.result = nullptr;  // the run below meets the failure itself
    }
    return out;
}

// Holds the database weakly, so a reader kept along with the facts does not keep it alive; once it
// is gone the reader gives nullopt.
LaterQuotes::ReadNow quoteRowsReader(std::weak_ptr<db::AppDatabase> database) {
    return [database = std::move(database)]() -> std::optional<QuoteRows> {
        auto db = database.lock();
        if (!db) return std::nullopt;
        // The task can use the plain pointer because `db` stays locked until the blocking result()
        // returns.
        db::AppDatabase* d = db.get();
        return db->run([d](db::Executor& ex) { return d->quoteDao().getAllRows(ex); }).result();
    };
}

void decodeFactsListsAhead(const LoadedCache& loaded, QObject* context) {
    auto decode = [](const std::shared_ptr<const CachedProjection>& cached) {
        // Called for its side effect: asking whether the lists failed makes them decode, and the
        // answer is not needed here.
        if (cached) QThreadPool::globalInstance()->start([cached] { cached->factsListsFailed(); });
    };
    if (loaded.cached) return decode(loaded.cached);
    if (!loaded.ahead) return;
    whenFinished(*loaded.ahead, context, [decode](QFuture<StampedProjection> done) {
        if (const auto stamped = valueOf(done)) decode(stamped->cached);
    });
}

void makeQuotesLater(std::shared_ptr<LaterQuotesMaker> quotes, const ResultPtr& result,
                     const QFuture<QuoteRows>& quoteRows, QObject* context) {
    if (!quotes) return;
    // Held weakly so that waiting for the rows does not keep a replaced result alive; if it is
    // gone by then, only the quotes are made.
    std::weak_ptr<const KernelResult> warm = result;
    whenFinished(quoteRows, context, [quotes, warm](QFuture<QuoteRows> done) {
        QThreadPool::globalInstance()->start([quotes, warm, done] {
            std::optional<QuoteRows> rows = valueOf(done);
            // Called even when the rows could not be read, with null, so the maker learns of the
            // failure too.
            quotes->make(rows ? &*rows : nullptr);
            if (const ResultPtr held = warm.lock()) {
                // The returned values are ignored: the calls are made so that the result has these
                // parts ready before a reader asks.
                held->ledger();
                held->surfaces();
                held->portfolioFlowShares();  // what an edit's refold takes over
            }
        });
    });
}

void completeFactsAhead(const std::shared_ptr<LoadedCache>& loaded, const std::shared_ptr<FactsCache>& factsCache,
                        const std::shared_ptr<const QuoteRows>& quotes, QObject* context) {
    auto complete = [quotes, factsCache, loaded](const std::shared_ptr<const CachedProjection>& cached) {
        // Facts already completed for this generation, under a key such as "gen:42" for version
        // 42, leave nothing to do ahead.
        if (!cached || factsCache->get("gen:" + intText(cached->version))) return;
        if (loaded->hydratedFrom.lock() == cached) return;  // under way already
        // Noted before the work starts, so a second call for the same projection returns above and
        // does not hydrate it twice.
        loaded->hydratedFrom = cached;
        loaded->hydrated = QtConcurrent::run([cached, quotes]() -> HydratedAhead {
            HydratedAhead out;
            // Travels with the outcome because `facts` points into this projection and is valid
            // only while it lives.
            out.cached = cached;
            try {
                out.facts = cached->facts(*quotes);
                if (out.facts) out.result = madeFreedOnWorker<KernelResult>(hydrated(cached, *out.facts));
            } catch (...) {
                out.result = nullptr;  // the cache hit hydrates again and meets the failure itself
            }
            return out;
        });
    };
    if (loaded->cached) return complete(loaded->cached);
    if (!loaded->ahead) return;
    whenFinished(*loaded->ahead, context, [complete](QFuture<StampedProjection> done) {
        // A cancelled or failed load holds no result to read.
        if (done.isCanceled() || done.resultCount() == 0) return;
        try {
            complete(done.result().cached);
        } catch (...) {
            // The run reads the cache again and meets the failure itself.
        }
    });
}

bool takeOverLoadAhead(LoadedCache& loaded, const QFuture<StampedProjection>& done) {
    StampedProjection stamped;
    try {
        if (!done.isCanceled() && done.resultCount() > 0) stamped = done.result();
    } catch (...) {
    }
    // An empty slot means the load was taken over or dropped by forget() meanwhile. Keeping it now
    // could bring back a projection from before a write.
    if (!loaded.ahead) return false;
    // Cleared even when the load failed, so that a later loadAhead is free to start another.
    loaded.ahead.reset();
    if (!stamped.cached) return false;
    // Stamp and projection are set together: the stamp tells whether the row is still the one this
    // projection was decoded from.
    loaded.stamp = stamped.stamp;
    loaded.cached = freedOnWorker(stamped.cached);
    return true;
}

void warmNextQuoteStep(LoadedCache& loaded, const ResultPtr& result, QFuture<void> written) {
    constexpr int kDaysBack = 7;  // a sync writes the last few days
    // With asOf on 20 March the days are read from 13 March on; quoteStepDaysFor turns down any
    // step that asks for an earlier day.
    const LocalDate from = result->facts().policy.asOf.addDays(-kDaysBack);
    std::vector<std::string> ids;
    ids.reserve(result->accountStates().size());
    for (const auto& [id, state] : result->accountStates()) ids.push_back(id);
    std::weak_ptr<const KernelResult> weak = result;
    // Runs only if the write succeeded; a failed or cancelled one skips the continuation.
    written.then(QThreadPool::globalInstance(), [weak] {
        if (const ResultPtr held = weak.lock()) {
            try {
                held->sharedLedger();
            } catch (...) {
                // The step compiles it itself and meets the failure there.
            }
        }
    });
    auto days = QtConcurrent::run([weak, ids = std::move(ids), from]() -> std::shared_ptr<const AccountSnapshotMap> {
        // Locked for the whole task, so the result cannot go away while the parallel reads use it.
        const ResultPtr held = weak.lock();
        if (!held) return nullptr;
        try {
            // Accounts side by side: a quote step right behind the write waits for them.
            std::vector<AccountSnapshotMap> each(ids.size());
            // Each task writes only its own slot of a vector sized beforehand, so no lock is
            // needed; the merge into one map follows when all are done.
            forEachInParallel(ids.size(), [&](std::size_t i) { each[i] = held->accountSnapshotsFrom({ids[i]}, from); });
            auto out = std::make_shared<AccountSnapshotMap>();
            for (AccountSnapshotMap& one : each) {
                for (auto& [id, list] : one) out->put(id, std::move(list));
            }
            // Let go on the UI thread when the next step's days replace them: freed on a worker.
            return freedOnWorker(std::shared_ptr<const AccountSnapshotMap>(std::move(out)));
        } catch (...) {
            return nullptr;  // the step reads them itself
        }
    });
    // Replaces the days of the previous result at once, while the new ones may still be loading;
    // readers check the future before using it.
    loaded.quoteStepDays = LoadedCache::DaysAhead{weak, from, std::move(days)};
}

// An empty function means nothing read ahead belongs to this projection. A returned function may
// still give an empty map, which tells the step to read the days itself.
SnapshotsAhead LoadedCache::quoteStepDaysFor(const std::shared_ptr<const CachedProjection>& cached) const {
    const auto& ahead = quoteStepDays;
    if (!ahead || !cached || !cached->snapshotsFrom) return {};
    // A projection kept from a result whose days load lazily reads them through a source of its
    // own (KernelResult::snapshotSource), which gives the result's days.
    const ResultPtr of = ahead->of.lock();
    // Two expired pointers would also compare equal here; the check for a null `of` below rules
    // that case out.
    const bool keptFromIt = keptProjection.lock() == cached && keptFrom.lock() == of;
    if (!of || (of != cached->snapshotsFrom && !keptFromIt)) return {};
    // Takes copies of the future and the day, so it stays usable after quoteStepDays is replaced.
    return [days = ahead->days, first = ahead->from](const std::vector<std::string>& ids, LocalDate from) {
        AccountSnapshotMap out;
        if (from < first) return out;
        // Made on the pool like the step itself: not waited for without end, lest both wait for
        // a thread of it. Without them the step reads the days itself.
        const auto until = SteadyClock::now() + std::chrono::seconds(2);
        // Polls every 2 ms for at most 2 seconds, as a plain wait on the future would have no
        // limit.
        while (!days.isFinished() && SteadyClock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!days.isFinished()) return out;
        const auto made = valueOf(days);
        // Covers both a failed task and the null it returns when the result was gone or a read
        // threw.
        if (!made || !*made) return out;
        // Accounts without days are left out of the map, not entered with an empty list.
        for (const std::string& id : ids) {
            // The days from the last one before `first` on hold those from the last one before `from`.
            if (const auto* list = (*made)->find(id); list != nullptr && !list->empty()) out.put(id, *list);
        }
        return out;
    };
}

// Resetting `ahead` does not stop a load under way, but takeOverLoadAhead then refuses its
// outcome. The pending write and the quote step's days are left as they are.
void LoadedCache::forget() {
    stamp.reset();
    cached.reset();
    ahead.reset();
    hydratedFrom.reset();
    hydrated.reset();
}

}  // namespace qv::kernel_run
