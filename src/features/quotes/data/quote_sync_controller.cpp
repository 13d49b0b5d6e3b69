/*
 * Runs a quote sync in the background and reports it to the UI. A call publishes a first progress,
 * raises the in-progress flag, suspends the projection and hands the blocking steps to a pool
 * thread. That thread leaves the run's progress alone and posts each change to the UI thread,
 * where the Run updates itself and the providers. A run ends once, by complete or fail; both
 * resume the projection, clear the flag while the container still lives, and finish the promise
 * last. Cancel tokens are kept apart from the runs, so that quitting or disposal can stop them.
 */
#include "features/quotes/data/quote_sync_controller.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/logging/app_logger.h"
#include "core/market_data/market_data_client.h"
#include "core/network/cancel_token.h"
#include "core/time/clock.h"
#include "features/quotes/data/quote_reconciliation_service.h"
#include "features/quotes/data/quote_sync_service.h"
#include "features/quotes/data/quote_sync_service_providers.h"
#include "features/quotes/data/sync_providers.h"
#include "platform/database/database_providers.h"
#include "platform/market_data/market_data_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/application/projection_coordinator.h"
#include "portfolio/ledger/asset_providers.h"

#include <QCoreApplication>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <utility>

namespace qv {
namespace {

using HealthResults = std::map<std::string, ProviderHealthStatus>;

std::string controllerErrorText(const std::exception_ptr& error) {
    return exceptionText(unwrapFutureException(error)).toStdString();
}

// Runs fn on the UI thread, after everything posted before it from the same thread.
void postToUi(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    // Without an application object there is no event loop to post to, and fn is dropped.
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Lists the ids whose state equals `reachable`, in the map's key order: with A and C up and B
// down, true gives "A,C" and false gives "B". An empty list becomes a word, so the log line has no
// blank.
std::string joinIds(const HealthResults& health, bool reachable) {
    std::string out;
    for (const auto& [id, status] : health) {
        if (status.reachable != reachable) continue;
        if (!out.empty()) out += ",";
        out += id;
    }
    return out.empty() ? "无" : out;
}

// One run: what it read from the container when it started, and its progress. Touched on the UI
// thread only; the worker gets copies of what it needs.
struct Run {
    // Becomes null when the container is destroyed, which can happen while the worker is still
    // busy; the methods below check it before use.
    QPointer<ProviderContainer> container;
    std::shared_ptr<CancelToken> cancel = std::make_shared<CancelToken>();
    std::optional<std::vector<std::string>> assetIds;
    SyncMode mode = SyncMode::incremental;
    AppLogger logger;
    std::shared_ptr<const Clock> clock;
    // Has to be set before fail or complete can be called, because release uses it unchecked.
    // `sync` reads it before any path that leads there.
    std::shared_ptr<ProjectionCoordinator> coordinator;
    QuoteSyncProgress progress;
    int succeeded = 0;
    int failed = 0;
    int skipped = 0;
    int quotes = 0;
    // Finished by whichever of fail and complete ends the run, after the release, so that whoever
    // waits on it finds the projection resumed.
    QPromise<SyncSummary> promise;
    // Once set, steps still queued from the worker return without effect, and a second ending is
    // ignored.
    bool ended = false;

    explicit Run(AppLogger l) : logger(std::move(l)) {}

    // The progress is stored even without a container, because the next change is built on it by
    // copyWith.
    void publish(QuoteSyncProgress next) {
        progress = std::move(next);
        if (container) container->read(syncProgressProvider.notifier())->set(progress);
    }

    // The end of every run, successful or not: the projection runs again once, after the new quotes.
    void release() {
        // Comes before the container check: the suspended projection has to be resumed even when
        // the container is gone.
        coordinator->resume();
        if (!container) return;
        container->invalidate(quotesProvider);
        container->invalidate(lastSyncReportProvider);
        container->read(syncInProgressProvider.notifier())->set(false);
    }

    // Each step has its own guard, so a failing publish cannot prevent the release, and a failing
    // release cannot leave the caller waiting on the promise.
    void fail(std::exception_ptr error) {
        if (ended) return;
        ended = true;
        error = unwrapFutureException(error);
        const std::string text = controllerErrorText(error);
        logger.error("[行情同步] 失败 | " + text, text);
        try {
            QuoteSyncProgress::Changes c;
            c.phase = SyncPhase::failed;
            c.finishedAt = clock->now();
            c.error = text;
            // Only the phase, end time and error are changed, so the counts reached before the
            // failure stay in view.
            publish(progress.copyWith(std::move(c)));
        } catch (...) {
        }
        try {
            release();
        } catch (...) {
            logger.error("[行情同步] 失败 | " + controllerErrorText(std::current_exception()));
        }
        promise.setException(error);
        promise.finish();
    }

    // `ended` is set only after publishing has succeeded. If the container is gone or a provider
    // throws, fail still finds the run open and can end it; set earlier, the flag would make fail
    // return and the promise would never finish.
    void complete(SyncSummary summary, const DateTime& finishedAt) {
        if (ended) return;
        try {
            if (!container) throw ProviderDisposedError("the provider container is gone");
            container->read(lastSyncSummaryProvider.notifier())->set(summary);
            QuoteSyncProgress done;
            done.phase = SyncPhase::completed;
            done.startedAt = progress.startedAt;
            // Both come from the number of results, so 10 results end as 10 of 10 even if the last
            // progress seen was lower. The progress is built anew, so no current symbol or
            // provider carries over.
            done.total = done.completed = static_cast<int>(summary.results.size());
            done.succeeded = summary.synced();
            done.failed = summary.failed();
            done.skipped = summary.skipped();
            done.quotesSynced = summary.totalQuotes;
            done.finishedAt = finishedAt;
            publish(std::move(done));
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        ended = true;
        try {
            release();
        } catch (...) {
            // The sync itself has succeeded by now, so a failed release is only logged and the
            // summary still reaches the caller.
            logger.error("[行情同步] 失败 | " + controllerErrorText(std::current_exception()));
        }
        promise.addResult(std::move(summary));
        promise.finish();
    }

    // Puts a result in exactly one of three counts, a skip reason taking precedence over an error.
    // A result with 5 quotes, a skipped one and a failed one without quotes give succeeded 1,
    // skipped 1, failed 1 and 5 quotes.
    void countResult(const AssetSyncResult& result, int finished, int total) {
        quotes += result.quotes;
        if (result.skipReason)
            ++skipped;
        else if (result.error)
            ++failed;
        else
            ++succeeded;
        QuoteSyncProgress::Changes c;
        c.total = total;
        c.completed = finished;
        c.succeeded = succeeded;
        c.failed = failed;
        c.skipped = skipped;
        c.quotesSynced = quotes;
        c.currentSymbol = result.symbol;
        c.currentProvider = result.provider.value_or("");
        publish(progress.copyWith(std::move(c)));
    }
};

// Read from the container in `sync`, on the container's thread, and then handed over; the shared
// pointers keep the services alive while the worker uses them.
struct Services {
    std::shared_ptr<MarketDataClient> client;
    std::shared_ptr<QuoteSyncService> service;
    std::shared_ptr<QuoteReconciliationService> reconciliation;
    std::shared_ptr<db::AppDatabase> database;
};

// Blocking: probe, sync, conflict rebuild, report write. Every outcome reaches the run on the UI thread.
void work(std::shared_ptr<Run> run, Services services, std::optional<std::vector<std::string>> assetIds, SyncMode mode,
          DateTime startedAt, AppLogger logger, std::shared_ptr<const Clock> clock,
          std::shared_ptr<CancelToken> cancel) {
    const CancelScope scope(cancel);  // the probes too
    try {
        HealthResults health = services.client->probe(false);
        logger.info("[行情同步] 数据源探测完成 | 可达=" + joinIds(health, true) +
                    " | 不可达=" + joinIds(health, false));
        postToUi([run, health] {
            if (run->ended) return;
            // An exception here ends the run as failed instead of escaping into the event loop.
            try {
                if (run->container) run->container->read(providerHealthProvider.notifier())->set(health);
                // The counts start at zero with the syncing phase; countResult adds to them from
                // here on.
                run->succeeded = run->failed = run->skipped = run->quotes = 0;
                QuoteSyncProgress::Changes c;
                c.phase = SyncPhase::syncing;
                run->publish(run->progress.copyWith(std::move(c)));
            } catch (...) {
                run->fail(std::current_exception());
            }
        });

        // The callbacks touch the run only through postToUi, so it does not matter on which thread
        // the service calls them.
        QuoteSyncCallbacks callbacks;
        callbacks.onTotal = [run](int total) {
            postToUi([run, total] {
                if (run->ended) return;
                QuoteSyncProgress::Changes c;
                c.total = total;
                run->publish(run->progress.copyWith(std::move(c)));
            });
        };
        callbacks.onAssetStart = [run](const std::string& symbol, const std::string& source) {
            // Symbol and source are captured by value: the references are valid only during the
            // call, while the posted step runs later.
            postToUi([run, symbol, source] {
                if (run->ended) return;
                QuoteSyncProgress::Changes c;
                c.currentSymbol = symbol;
                c.currentProvider = source;
                run->publish(run->progress.copyWith(std::move(c)));
            });
        };
        callbacks.onProgress = [run](const AssetSyncResult& result, int finished, int total) {
            postToUi([run, result, finished, total] {
                if (!run->ended) run->countResult(result, finished, total);
            });
        };
        // If this throws, neither the rebuild nor the report write takes place, and the outer
        // handler ends the run as failed.
        SyncSummary summary = services.service->sync(assetIds, mode, callbacks, cancel);

        // Taken before the rebuild, so its duration is not counted. The report and the final
        // progress share this one instant.
        const DateTime finishedAt = clock->now();
        // waitForFinished rethrows the rebuild's error. It is only logged, because the quotes are
        // already synced and the conflict table can be rebuilt later.
        try {
            services.reconciliation->rebuild().waitForFinished();
        } catch (...) {
            logger.warning("[行情同步] 冲突重建失败 | " + controllerErrorText(std::current_exception()));
        }

        // The report is written before the end is posted, because release invalidates the report
        // provider and the next read should find the new text. A failed write does fail the run,
        // unlike a failed rebuild.
        const std::string report = SyncReport::fromSummary(summary, finishedAt, startedAt).toJson().dump();
        auto database = services.database;
        database
            ->run([database, clock, report](db::Executor& ex) {
                db::AppKvDao(*database, *clock).write(ex, kLastQuoteSyncReportKey, report);
            })
            .waitForFinished();

        // Queued behind the steps this thread has posted before, so the final progress is not
        // overwritten by one of them.
        postToUi([run, summary = std::move(summary), finishedAt]() mutable {
            run->complete(std::move(summary), finishedAt);
        });
    } catch (...) {
        postToUi([run, error = std::current_exception()] { run->fail(error); });
    }
}

}  // namespace

// The cancel tokens of the runs in progress. Touched on the container's thread only.
struct QuoteSyncController::Runs {
    // Weak, so the list does not prolong a token's life and a finished run need not sign off; its
    // entry expires and the next `add` drops it.
    std::vector<std::weak_ptr<CancelToken>> tokens;

    void add(std::shared_ptr<CancelToken> token) {
        std::erase_if(tokens, [](const std::weak_ptr<CancelToken>& t) { return t.expired(); });
        tokens.push_back(std::move(token));
    }
    void cancelAll() {
        for (const auto& weak : tokens)
            if (auto token = weak.lock()) token->cancel();
        // The cancelled tokens are forgotten, so a later call reaches only runs added since.
        tokens.clear();
    }
};

// The quit handler captures the shared run list rather than the controller, so it still works
// after the controller is destroyed. With the container as its context, the connection ends when
// the container does.
QuoteSyncController::QuoteSyncController(ProviderContainer& container)
    : container_(&container), runs_(std::make_shared<Runs>()) {
    // At quit the database closes; a run must not go on against it, nor keep the process alive.
    if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, &container, [runs = runs_] { runs->cancelAll(); });
}

QuoteSyncController::~QuoteSyncController() = default;

// Only signals the tokens and returns at once; the workers stop and report in their own time.
void QuoteSyncController::cancelRuns() {
    runs_->cancelAll();
}

// The one way to the container for `sync` and `testProviders`. Both call it inside their try
// block, so a missing container or a failed thread check reaches the caller as a failed future,
// not as an exception.
ProviderContainer& QuoteSyncController::container() const {
    if (!container_) throw ProviderDisposedError("the quote sync controller outlived its container");
    container_->checkThread("QuoteSyncController");
    return *container_;
}

QFuture<SyncSummary> QuoteSyncController::sync(std::optional<std::vector<std::string>> assetIds, SyncMode mode) {
    std::shared_ptr<Run> run;
    try {
        ProviderContainer& c = container();
        run = std::make_shared<Run>(c.read(taggedLoggerProvider("行情")));
        run->container = &c;
        run->clock = c.read(clockProvider);
        run->promise.start();

        // 1. The first progress.
        const DateTime startedAt = run->clock->now().toLocal();
        QuoteSyncProgress first;
        first.phase = SyncPhase::probing;
        first.startedAt = startedAt;
        run->publish(std::move(first));

        // 2. The flag, and the projection held back. The coordinator is obtained before the flag is set, so
        // that a failure to obtain it cannot leave the flag set for good.
        run->coordinator = c.read(projectionCoordinatorProvider);
        c.read(syncInProgressProvider.notifier())->set(true);
        // Balanced by the resume in release, which fail and complete both reach.
        run->coordinator->suspend();
        run->logger.info("[行情同步] 暂停投影，同步完成后统一重算");

        // 3 to 9, protected: a failure ends the run as failed and releases everything.
        Services services;
        try {
            services.client = c.read(marketDataClientProvider);
            services.service = c.read(quoteSyncServiceProvider);
            services.reconciliation = c.read(quoteReconciliationServiceProvider);
            services.database = c.read(appDatabaseProvider);
        } catch (...) {
            auto future = run->promise.future();
            // Runs right here on the calling thread, so the returned future is already finished
            // with the error.
            run->fail(std::current_exception());
            return future;
        }
        auto future = run->promise.future();
        // Registered before the worker starts, so that a cancel reaches the run from its first
        // step.
        runs_->add(run->cancel);
        // Logger, clock and token are passed as copies, so the worker has no need to read the
        // run's fields, which belong to the UI thread.
        QThreadPool::globalInstance()->start([run, services = std::move(services), assetIds = std::move(assetIds), mode,
                                              startedAt, logger = run->logger, clock = run->clock,
                                              cancel = run->cancel]() mutable {
            work(std::move(run), std::move(services), std::move(assetIds), mode, startedAt, logger, clock,
                 std::move(cancel));
        });
        return future;
    } catch (...) {
        return failedFuture<SyncSummary>(std::current_exception());
    }
}

// Probes on a pool thread, because the call blocks. It leaves the progress, the in-progress flag
// and the projection alone, and its probe has no cancel token from here.
QFuture<std::map<std::string, ProviderHealthStatus>> QuoteSyncController::testProviders() {
    try {
        ProviderContainer& c = container();
        c.read(taggedLoggerProvider("行情")).info("[数据源检测] 手动触发");
        auto client = c.read(marketDataClientProvider);
        QPointer<ProviderContainer> weak = &c;
        auto probed = QtConcurrent::run([client] { return client->probe(true); });
        return continueOn(probed, &c, [weak](const HealthResults& health) {
            // The container may be gone when the probe ends; the caller gets the result all the
            // same.
            if (weak) weak->read(providerHealthProvider.notifier())->set(health);
            return health;
        });
    } catch (...) {
        return failedFuture<HealthResults>(std::current_exception());
    }
}

const Provider<std::shared_ptr<QuoteSyncController>> quoteSyncControllerProvider{
    "quoteSyncControllerProvider", [](Ref& ref) {
        auto controller = std::make_shared<QuoteSyncController>(ref.container());
        // The weak pointer keeps this callback from holding the controller alive. Disposal cancels
        // the runs without waiting for them; one that still completes after the container is
        // destroyed finds it null and ends as failed with ProviderDisposedError.
        ref.onDispose([weak = std::weak_ptr<QuoteSyncController>(controller)] {
            if (auto c = weak.lock()) c->cancelRuns();
        });
        return controller;
    }};

}  // namespace qv
