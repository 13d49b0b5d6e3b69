#include "features/sync/session/sync_controller.h"

#include "core/async/continue_on.h"
#include "core/time/clock.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/session/auth_repository.h"

#include <QPromise>

namespace qv {
namespace {

class EngineSyncRunner final : public SyncRunner {
public:
    explicit EngineSyncRunner(std::shared_ptr<SyncEngine> engine) : engine_(std::move(engine)) {}
    QFuture<SyncRunSummary> run() override { return engine_->run(); }
    QFuture<SyncRunSummary> pullOnly() override { return engine_->pullOnly(); }

private:
    std::shared_ptr<SyncEngine> engine_;
};

using ControllerSummaryPromise = std::shared_ptr<QPromise<SyncRunSummary>>;

QFuture<SyncRunSummary> controllerStartRun(const std::function<QFuture<SyncRunSummary>()>& fn) {
    try {
        return fn();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<SyncRunSummary>(std::current_exception());
    }
}

// Calls `next` with the summary or the failure once `future` is done, on the thread that finished it.
void controllerAfterRun(QFuture<SyncRunSummary> future,
              std::function<void(std::optional<SyncRunSummary>, std::exception_ptr)> next) {
    future.then(QtFuture::Launch::Sync, [next = std::move(next)](QFuture<SyncRunSummary> done) {
        try {
            SyncRunSummary summary = done.result();
            next(std::move(summary), {});
        } catch (...) {
            next(std::nullopt, unwrapFutureException(std::current_exception()));
        }
    });
}

void controllerSettle(const ControllerSummaryPromise& promise, std::optional<SyncRunSummary> summary, std::exception_ptr error) {
    if (summary)
        promise->addResult(std::move(*summary));
    else
        promise->setException(error ? error : std::make_exception_ptr(std::runtime_error("sync run cancelled")));
    promise->finish();
}

std::optional<std::string> controllerStopCode(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const SyncStoppedException& e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<SyncRunner> syncRunnerOf(std::shared_ptr<SyncEngine> engine) {
    return std::make_shared<EngineSyncRunner>(std::move(engine));
}

SyncController::SyncController(std::shared_ptr<AuthRepository> auth, std::shared_ptr<SyncRunner> engine,
                               SyncSnapshotBootstrap bootstrap)
    : auth_(std::move(auth)), engine_(std::move(engine)), bootstrap_(std::move(bootstrap)) {}

QFuture<SyncRunSummary> SyncController::run() { return recovering(true); }
QFuture<SyncRunSummary> SyncController::pullOnly() { return recovering(false); }

QFuture<SyncRunSummary> SyncController::recovering(bool push) {
    auto promise = std::make_shared<QPromise<SyncRunSummary>>();
    promise->start();
    QFuture<SyncRunSummary> result = promise->future();
    auto engine = engine_;
    auto auth = auth_;
    auto bootstrap = bootstrap_;
    auto once = [engine, push] { return controllerStartRun([&] { return push ? engine->run() : engine->pullOnly(); }); };
    controllerAfterRun(once(), [=](std::optional<SyncRunSummary> summary, std::exception_ptr error) {
        if (summary) return controllerSettle(promise, std::move(summary), {});
        const auto code = controllerStopCode(error);
        if (code == "snapshot_required" && bootstrap) {
            QFuture<bool> restoring;
            try {
                restoring = bootstrap();
            } catch (...) {
                return controllerSettle(promise, std::nullopt, error);
            }
            restoring.then(QtFuture::Launch::Sync, [=](QFuture<bool> done) {
                bool restored = false;
                try {
                    restored = done.result();
                } catch (...) {
                    restored = false;  // a failed restore leaves the first stop as the answer
                }
                if (!restored) return controllerSettle(promise, std::nullopt, error);
                controllerAfterRun(once(), [promise](std::optional<SyncRunSummary> again, std::exception_ptr failure) {
                    controllerSettle(promise, std::move(again), failure);
                });
            });
            return;
        }
        if (push && auth && (code == "device_revoked" || code == "refresh_reused"))
            auth->invalidateSession("sync_" + *code);
        controllerSettle(promise, std::nullopt, error);
    });
    return result;
}

DateTime CloudSyncActivityController::nowUtc() const { return (clock_ ? *clock_ : systemClock()).nowUtc(); }

QFuture<SyncRunSummary> CloudSyncActivityController::run() {
    requireMounted("CloudSyncActivityController::run");
    if (inFlight_) return *inFlight_;
    CloudSyncActivityState started;
    started.running = true;
    started.startedAt = nowUtc();
    started.lastSummary = state().lastSummary;
    started.finishedAt = state().finishedAt;
    setState(started);

    CloudSyncRun runSync;
    try {
        runSync = ref().read(cloudSyncRunProvider);
    } catch (...) {
        runSync = [error = std::current_exception()] {
            return QtFuture::makeExceptionalFuture<SyncRunSummary>(error);
        };
    }
    auto promise = std::make_shared<QPromise<SyncRunSummary>>();
    promise->start();
    QFuture<SyncRunSummary> result = promise->future();
    inFlight_ = std::make_shared<QFuture<SyncRunSummary>>(result);
    std::weak_ptr<NotifierBase> weak = weak_from_this();
    auto work = controllerStartRun(runSync);
    whenFinished(
        work, ref().context(),
        [weak, promise](QFuture<SyncRunSummary> done) {
            auto self = std::static_pointer_cast<CloudSyncActivityController>(weak.lock());
            std::optional<SyncRunSummary> summary;
            std::exception_ptr error;
            try {
                summary = done.result();
            } catch (...) {
                error = unwrapFutureException(std::current_exception());
            }
            if (self) {
                self->inFlight_.reset();
                CloudSyncActivityState next;
                next.finishedAt = self->nowUtc();
                if (summary) {
                    next.lastSummary = std::make_shared<const SyncRunSummary>(*summary);
                } else {
                    next.lastError = error;
                    if (self->mounted()) next.lastSummary = self->state().lastSummary;
                }
                self->setState(std::move(next));
            }
            controllerSettle(promise, std::move(summary), error);
        },
        [promise] { controllerSettle(promise, std::nullopt, std::make_exception_ptr(std::runtime_error("sync run dropped"))); });
    return result;
}

}  // namespace qv
