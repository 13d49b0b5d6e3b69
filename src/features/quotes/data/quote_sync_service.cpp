/*
 * Brings stored quotes up to date for a set of assets. sync loads the assets and the inputs they
 * share, then starts worker threads that claim assets one by one and run syncAsset, which picks a
 * date window, fetches the quotes and stores them with the sync state in one transaction. Outcomes
 * travel through a Channel back to the calling thread, which logs them, runs the callbacks and
 * builds the summary. A failed asset becomes a result with an error; a cancel or an error that
 * escapes syncAsset makes sync throw once the workers have stopped.
 */
#include "features/quotes/data/quote_sync_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/activity_dao.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/daos/quote_sync_state_dao.h"
#include "core/database/value_codec.h"
#include "core/market_data/market_data_client.h"
#include "core/market_data/models/log_text.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/models/market_quote.h"
#include "core/network/cancel_token.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "kernel/kernel_models.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace qv {

namespace {

// A backfill starts this many days before its reference date, so a first activity on 15 February
// 2026 gives a start of 1 January.
constexpr int kBackfillReachDays = 45;
constexpr int kBackfillDefaultDays = 1825;
constexpr const char* kDefaultProvider = "YAHOO";

// The closing date is set only when the posted activities add up to zero; the defaults describe an
// open position.
struct HeldPositionState {
    bool isOpen = true;
    std::optional<DateTime> positionClosedDate;
};

// From the posted activities, oldest first; an asset without any activity counts as open.
HeldPositionState positionStateOf(const std::vector<ActivityRecord>& activities) {
    if (activities.empty()) return {};
    // Order matters, because a split multiplies what is held at that point: buy 100, split by 2
    // and sell 200 ends at zero, hence closed.
    Decimal quantity;
    std::optional<DateTime> latestPosted;
    for (const auto& a : activities) {
        if (a.status != "posted") continue;
        const Decimal amount = a.quantity.value_or(Decimal());
        if (a.type == "buy" || a.type == "transfer_in")
            quantity += amount;
        else if (a.type == "sell" || a.type == "transfer_out")
            quantity -= amount;
        else if (a.type == "split" && a.splitRatio && a.splitRatio->sign() > 0)
            quantity *= *a.splitRatio;
        if (!latestPosted || a.activityDate.isAfter(*latestPosted)) latestPosted = a.activityDate;
    }
    // Any remainder, even a negative one, counts as open. With activities but none of them posted,
    // the sum is zero and the position is closed without a date.
    if (!quantity.isZero()) return {};
    return {false, latestPosted};
}

// The source recorded by the last stored sync wins over the asset's own preference, so that
// planning looks at the quotes already held from it.
std::string effectiveProvider(const QuoteSyncStateRecord* state, const AssetRecord& asset) {
    if (state && !state->dataSource.empty()) return state->dataSource;
    if (asset.preferredProvider) return *asset.preferredProvider;
    return kDefaultProvider;
}

// Incremental windows are left to the planning functions, and fx assets are planned from the
// earliest activity in the whole ledger instead of their own. A backfill reaches from before the
// reference date to today and always yields a window.
std::optional<SyncWindow> windowFor(const AssetRecord& asset, const std::optional<DateTime>& ledgerEarliest,
                                    const SyncPlanningInputs& inputs, SyncMode mode, const DateTime& today) {
    const bool fx = asset.instrumentType == "fx";
    if (mode == SyncMode::incremental) {
        if (fx) return calculateFxIncrementalWindow(ledgerEarliest, inputs.lastQuoteDate, today);
        return calculateIncrementalWindow(inputs, today);
    }
    const std::optional<DateTime>& reference = fx ? ledgerEarliest : inputs.firstActivityDate;
    const DateTime start = reference ? reference->addMicroseconds(-kBackfillReachDays * kMicrosecondsPerDay)
                                     : today.addMicroseconds(-kBackfillDefaultDays * kMicrosecondsPerDay);
    return SyncWindow{start, today};
}

// Drops the dashes for use in row ids: 2026-06-15 becomes 20260615.
std::string dayKeyCompact(const DateTime& day) {
    std::string key = day.dayKey();
    key.erase(std::remove(key.begin(), key.end(), '-'), key.end());
    return key;
}

// Newest day first; of two quotes on one day the later one in the list wins.
std::vector<QuoteRecordsCompanion> toCompanions(const std::string& assetId, const std::vector<MarketQuote>& quotes,
                                                const DateTime& nowUtc) {
    std::vector<QuoteRecordsCompanion> rows;
    rows.reserve(quotes.size());
    std::unordered_set<std::string> seen;
    // Walks from the back, so the last quote in the list for a day is met first and kept; earlier
    // ones for that day are dropped, even from another source.
    for (auto it = quotes.rbegin(); it != quotes.rend(); ++it) {
        const DateTime day = it->day();
        const std::string key = dayKeyCompact(day);
        if (!seen.insert(key).second) continue;
        // The id is built from asset, day and source, so syncing the same day again from the same
        // source yields the same id and updates the row.
        QuoteRecordsCompanion c = QuoteRecordsCompanion::insert(assetId + "_" + key + "_" + it->source, assetId, day,
                                                                it->close, it->currency, nowUtc);
        c.source = it->source;
        c.open = it->open;
        c.high = it->high;
        c.low = it->low;
        c.volume = it->volume;
        rows.push_back(std::move(c));
    }
    // adoptStoredIds reads its day range from the two ends of this list, so the order must hold
    // whatever order the quotes came in.
    std::stable_sort(rows.begin(), rows.end(), [](const QuoteRecordsCompanion& a, const QuoteRecordsCompanion& b) {
        return a.day.value() > b.day.value();
    });
    return rows;
}

// A row stored for the same asset, day and source under another id (an import, an older build) keeps its
// id and takes the new values, instead of failing the batch on the unique key.
void adoptStoredIds(db::Executor& ex, const std::string& assetId, std::vector<QuoteRecordsCompanion>& rows) {
    if (rows.empty()) return;
    // rows are newest first
    const auto stored =
        ex.select("SELECT id, day, source FROM quote_records WHERE asset_id = ? AND day >= ? AND day <= ?",
                  {assetId, db::codec::toSql(rows.back().day.value()), db::codec::toSql(rows.front().day.value())});
    if (stored.empty()) return;
    std::map<std::pair<std::int64_t, std::string>, std::string> idByKey;
    // The source is part of the key because the query returns quotes from all sources in the
    // range.
    for (const auto& r : stored) idByKey[{r.at(1).toInt(), r.at(2).toText()}] = r.at(0).toText();
    for (auto& c : rows) {
        const auto it = idByKey.find({db::codec::toSql(c.day.value()).toInt(), c.source.value()});
        if (it != idByKey.end() && it->second != c.id.value()) c.id = it->second;
    }
}

std::string dayText(const std::optional<DateTime>& day) {
    return day ? day->dayKey() : "—";
}

std::string errorText(const std::exception& e) {
    return e.what();
}

}  // namespace

int SyncSummary::synced() const {
    return static_cast<int>(std::count_if(results.begin(), results.end(), [](auto& r) { return r.isSynced(); }));
}
int SyncSummary::failed() const {
    return static_cast<int>(std::count_if(results.begin(), results.end(), [](auto& r) { return r.isFailed(); }));
}
int SyncSummary::skipped() const {
    return static_cast<int>(std::count_if(results.begin(), results.end(), [](auto& r) { return r.isSkipped(); }));
}
std::vector<AssetSyncResult> SyncSummary::failures() const {
    std::vector<AssetSyncResult> out;
    for (const auto& r : results)
        if (r.error) out.push_back(r);
    return out;
}

// What every asset of one run reads; loaded once before the first asset.
struct QuoteSyncService::Context {
    SyncMode mode = SyncMode::incremental;
    // Set when the caller named the assets, which lifts the skip for too many errors.
    bool byId = false;
    std::map<std::string, db::ActivityDateBounds> bounds;
    std::unordered_map<std::string, QuoteSyncStateRecord> states;
    std::optional<DateTime> ledgerEarliest;
    DateTime today;
};

// Carries the workers' events to the thread that runs `sync`, where the callbacks run one at a time.
class QuoteSyncService::Channel {
public:
    struct Event {
        bool isStart = false;
        std::string symbol;
        std::string source;
        AssetSyncResult result;
    };

    // The count is set before any thread exists, so next() cannot mistake a slow start for the
    // end; with zero workers it ends at once.
    explicit Channel(int workers) : running_(workers) {}

    void assetStarted(const std::string& symbol, const std::string& source) { push(Event{true, symbol, source, {}}); }
    void finished(AssetSyncResult result) { push(Event{false, {}, {}, std::move(result)}); }
    // Keeps the first error only. It wakes no one, because the worker calls workerStopped right
    // after.
    void workerFailed(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::move(error);
    }
    // Each worker must call this exactly once, after its last event, or next() would wait forever.
    void workerStopped() {
        std::lock_guard lock(mutex_);
        --running_;
        ready_.notify_all();
    }
    // The next event, or none once every worker has stopped and all events were taken.
    std::optional<Event> next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !events_.empty() || running_ == 0; });
        // The queue is checked before the end, so events pushed just before the last worker
        // stopped are still delivered.
        if (events_.empty()) return std::nullopt;
        Event e = std::move(events_.front());
        events_.pop_front();
        return e;
    }
    std::exception_ptr error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    void push(Event e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> events_;
    int running_;
    std::exception_ptr error_;
};

QuoteSyncService::QuoteSyncService(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<MarketDataClient> client,
                                   std::optional<AppLogger> logger, const Clock& clock)
    : database_(std::move(database)), client_(std::move(client)), logger_(std::move(logger)), clock_(clock) {}

QuoteSyncService::~QuoteSyncService() = default;

// Blocks the calling thread until the workers have stopped, and runs the callbacks on it.
// Per-asset failures are in the summary; it throws QuoteSyncCancelled, or the first worker or
// callback error.
SyncSummary QuoteSyncService::sync(const std::optional<std::vector<std::string>>& assetIds, SyncMode mode,
                                   const QuoteSyncCallbacks& callbacks, std::shared_ptr<CancelToken> cancel) {
    const auto started = std::chrono::steady_clock::now();
    if (cancel && cancel->isCancelled()) throw QuoteSyncCancelled();
    const db::AssetDao assetDao(*database_, clock_);
    const db::ActivityDao activityDao(*database_, clock_);
    const db::QuoteSyncStateDao stateDao(*database_, clock_);

    Context context;
    context.mode = mode;
    context.byId = assetIds.has_value();
    std::vector<AssetRecord> assets;
    // One read before any worker starts, so the assets are planned from the same bounds and
    // states.
    database_
        ->run([&](db::Executor& ex) {
            assets = assetIds ? assetDao.getByIds(ex, *assetIds) : assetDao.getAll(ex);
            context.bounds = activityDao.boundsByAsset(ex);
            for (auto& s : stateDao.getAll(ex)) context.states.emplace(s.assetId, std::move(s));
            context.ledgerEarliest = activityDao.firstActivityDateOverall(ex);
        })
        .waitForFinished();
    // Fixed once at the UTC day, so a run that crosses midnight still plans its assets to one end
    // date.
    context.today = DateTime::fromEpochDay(clock_.nowUtc().epochDay(), true);

    const int total = static_cast<int>(assets.size());
    if (logger_)
        logger_->info("[行情同步] 开始 | 模式=" + std::string(syncModeName(mode)) + " | 资产=" + intText(total));
    if (callbacks.onTotal) callbacks.onTotal(total);

    // Never more threads than assets; with no assets there are no threads, and the event loop
    // below ends at once.
    const int workerCount = std::min(kMaxWorkers, total);
    Channel channel(workerCount);
    // fetch_add gives each worker a different index, so no entry of the list is taken twice within
    // a run.
    std::atomic<std::size_t> nextIndex{0};
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(workerCount));
    for (int w = 0; w < workerCount; ++w) {
        workers.emplace_back([&] {
            const CancelScope scope(cancel);  // every request of this worker can be cut short
            for (;;) {
                if (cancel && cancel->isCancelled()) break;
                const std::size_t i = nextIndex.fetch_add(1);
                if (i >= assets.size()) break;
                try {
                    AssetSyncResult result = syncAsset(assets[i], context, channel);
                    if (CancelScope::currentIsCancelled()) break;  // cut short: the run reports no outcome
                    channel.finished(std::move(result));
                } catch (...) {
                    // This worker stops, while the others carry on with the remaining assets; the
                    // error is rethrown after the join.
                    channel.workerFailed(std::current_exception());
                    break;
                }
            }
            channel.workerStopped();
        });
    }

    SyncSummary summary;
    int finished = 0;
    std::exception_ptr callbackError;
    while (auto event = channel.next()) {
        // An exception must not leave this loop: the threads use this function's locals, and
        // destroying them before they are joined would terminate the process. The first callback
        // error is kept, callbacks stop, and results are still collected.
        try {
            if (event->isStart) {
                if (callbacks.onAssetStart && !callbackError) callbacks.onAssetStart(event->symbol, event->source);
                continue;
            }
            if (event->result.quotes > 0) summary.totalQuotes += event->result.quotes;
            summary.results.push_back(event->result);
            ++finished;
            logResult(event->result);
            if (callbacks.onProgress && !callbackError) callbacks.onProgress(event->result, finished, total);
        } catch (...) {
            if (!callbackError) callbackError = std::current_exception();
        }
    }
    for (auto& t : workers) t.join();
    // A cancel takes precedence over other errors and discards the partial summary; rows already
    // stored stay in the database.
    if (cancel && cancel->isCancelled()) {
        if (logger_)
            logger_->info("[行情同步] 已取消 | 完成=" + intText(finished) + "/" + intText(total));
        throw QuoteSyncCancelled();
    }
    if (auto error = channel.error()) std::rethrow_exception(error);
    if (callbackError) std::rethrow_exception(callbackError);

    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (logger_)
        logger_->info("[行情同步] 完成 | 成功=" + intText(summary.synced()) +
                      " | 失败=" + intText(summary.failed()) + " | 跳过=" + intText(summary.skipped()) +
                      " | 行情=" + intText(summary.totalQuotes) + " | 并发=" + intText(workerCount) +
                      " | 耗时=" + intText(elapsed) + "ms");
    return summary;
}

// Returns false when the asset is already being synced through this service. The set is shared by
// the workers of overlapping runs, hence the lock.
bool QuoteSyncService::enterFlight(const std::string& assetId) {
    std::lock_guard lock(inFlightMutex_);
    return inFlight_.insert(assetId).second;
}

void QuoteSyncService::leaveFlight(const std::string& assetId) {
    std::lock_guard lock(inFlightMutex_);
    inFlight_.erase(assetId);
}

// Runs on a worker thread. The result ends up with a skip reason, an error or the stored quote
// count; when the run was cancelled it may have none of them, and the caller drops it.
AssetSyncResult QuoteSyncService::syncAsset(const AssetRecord& asset, const Context& context, Channel& channel) {
    AssetSyncResult result;
    result.symbol = asset.symbol;
    result.name = asset.name;
    auto skip = [&](SyncSkipReason reason) {
        result.skipReason = reason;
        return result;
    };
    if (isCashPlaceholderSymbol(asset.symbol)) return skip(SyncSkipReason::cashPlaceholder);
    if (asset.quoteMode != "market") return skip(SyncSkipReason::manualPricing);
    // Refused before the guard below exists, so an asset held by another run is not released by
    // this one.
    if (!enterFlight(asset.id)) return skip(SyncSkipReason::syncInProgress);
    // Gives the asset back on each return and on an exception, so a failure cannot leave it marked
    // as in progress.
    struct Leave {
        QuoteSyncService& self;
        const std::string& id;
        ~Leave() { self.leaveFlight(id); }
    } leave{*this, asset.id};

    const db::QuoteDao quoteDao(*database_);
    const db::ActivityDao activityDao(*database_, clock_);
    const db::QuoteSyncStateDao stateDao(*database_, clock_);
    const auto stateIt = context.states.find(asset.id);
    const QuoteSyncStateRecord* state = stateIt == context.states.end() ? nullptr : &stateIt->second;

    try {
        if (state && state->errorCount >= kErrorThreshold) {
            if (!context.byId) return skip(SyncSkipReason::tooManyErrors);
            // Asked for by name: the back-off gives way, and the count starts again.
            database_
                ->run([&](db::Executor& ex) {
                    QuoteSyncStateRecordsCompanion c;
                    c.errorCount = 0;
                    c.updatedAt = clock_.nowUtc();
                    ex.update(c, "asset_id = ?", {asset.id});
                })
                .waitForFinished();
            if (logger_)
                logger_->info(singleLineForLog("[行情同步] " + asset.symbol + " | 按资产同步，失败计数清零 | 原次数=" +
                                               intText(state->errorCount)));
        }

        const std::string source = effectiveProvider(state, asset);
        SyncPlanningInputs inputs;
        if (const auto b = context.bounds.find(asset.id); b != context.bounds.end()) {
            inputs.firstActivityDate = b->second.min;
            inputs.lastActivityDate = b->second.max;
        }
        HeldPositionState position;
        // The quote bounds are asked for this source alone, so the window is planned from that
        // source's own quotes.
        database_
            ->run([&](db::Executor& ex) {
                const auto q = quoteDao.boundsForAsset(ex, asset.id, source);
                inputs.firstQuoteDate = q.min;
                inputs.lastQuoteDate = q.max;
                position = positionStateOf(activityDao.getForAsset(ex, asset.id));
            })
            .waitForFinished();
        inputs.isOpen = position.isOpen;
        inputs.positionClosedDate = position.positionClosedDate;

        const auto window = windowFor(asset, context.ledgerEarliest, inputs, context.mode, context.today);
        if (!window) return skip(SyncSkipReason::noQuoteWindow);
        if (logger_)
            logger_->debug(singleLineForLog(
                "[行情同步] " + asset.symbol + " | 窗口=" + dayText(window->start) + "~" + dayText(window->end) +
                " | provider=" + source + " | kind=" + asset.instrumentType + " | quoteMode=" + asset.quoteMode +
                " | quoteMin=" + dayText(inputs.firstQuoteDate) + " | quoteMax=" + dayText(inputs.lastQuoteDate) +
                " | currency=" + asset.quoteCurrency));
        channel.assetStarted(asset.symbol, source);

        const std::vector<MarketQuote> quotes = client_->history(asset, window->start, window->end);
        if (CancelScope::currentIsCancelled()) return result;  // the run is over: nothing more is written
        // An empty answer is a skip rather than a failure: neither the error count nor the sync
        // state changes.
        if (quotes.empty()) return skip(SyncSkipReason::noDataForRange);

        std::vector<QuoteRecordsCompanion> rows = toCompanions(asset.id, quotes, clock_.nowUtc());
        // The provider that answered can differ from the one used for planning; storing it makes
        // the next run plan from its quotes.
        const std::string fetched = quotes.front().source;
        // Quotes and sync state are committed together, so a failure cannot leave quotes stored
        // without the state that accounts for them.
        database_
            ->transaction([&](db::Executor& ex) {
                adoptStoredIds(ex, asset.id, rows);
                quoteDao.upsertAll(ex, rows);
                if (!stateDao.getByAssetId(ex, asset.id)) {
                    const DateTime now = clock_.nowUtc();
                    auto c = QuoteSyncStateRecordsCompanion::insert(asset.id, now, now);
                    c.dataSource = fetched;
                    stateDao.upsert(ex, c);
                }
                stateDao.setDataSource(ex, asset.id, fetched);
                stateDao.updateAfterSync(ex, asset.id);
            })
            .waitForFinished();

        // Counts the rows after merging by day, so three quotes over two days report 2.
        result.quotes = static_cast<int>(rows.size());
        result.provider = fetched;
        // The first and last day and the latest close come from the ends of the list as received,
        // which relies on it running from oldest to newest.
        result.firstDay = quotes.front().day();
        result.lastDay = quotes.back().day();
        result.lastClose = quotes.back().close;
        result.lastCurrency = quotes.back().currency;
        return result;
    } catch (const MarketDataException& e) {
        // A request cut short by the cancel is no failure of the asset.
        if (CancelScope::currentIsCancelled()) return result;
        // A failure that cannot be recorded leaves this function and ends the run.
        database_->run([&](db::Executor& ex) { stateDao.updateAfterFailure(ex, asset.id, e.toString()); })
            .waitForFinished();
        result.error = e.toString();
        return result;
    } catch (const std::exception& e) {
        // Errors other than market-data ones, such as a failed database write, are reported in the
        // result but do not raise the stored error count.
        result.error = errorText(e);
        return result;
    }
}

// Called from the event loop in sync, so the lines appear in the order the outcomes arrive;
// without a logger it does nothing.
void QuoteSyncService::logResult(const AssetSyncResult& r) const {
    if (!logger_) return;
    // Symbols, provider ids and currencies came from outside: each line stays one line.
    if (r.skipReason) {
        logger_->info(
            singleLineForLog("[行情同步] " + r.symbol + " | 跳过 | " + std::string(syncSkipReasonName(*r.skipReason))));
    } else if (r.error) {
        logger_->warning(singleLineForLog("[行情同步] " + r.symbol + " | 失败 | " + *r.error));
    } else {
        logger_->info(singleLineForLog("[行情同步] " + r.symbol + " | 成功 | provider=" + r.provider.value_or("") +
                                       " | 条数=" + intText(r.quotes) + " | " + dayText(r.firstDay) + "~" +
                                       dayText(r.lastDay) + " | 最新=" + (r.lastClose ? r.lastClose->toString() : "") +
                                       " " + r.lastCurrency.value_or("")));
    }
}

}  // namespace qv
