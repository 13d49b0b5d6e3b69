/*
 * Runs the sync engine, recovers from the stops that have a remedy, and publishes the progress of
 * runs started from the interface. SyncController starts a run, reads the stop code of a failure,
 * and either restores a snapshot and runs once more or ends the session.
 * CloudSyncActivityController wraps the configured run in observable state and hands callers that
 * arrive meanwhile the same future. In both, exceptions thrown while starting a run become failed
 * futures, so failures travel one path.
 */
#include "features/sync/session/sync_controller.h"

#include "core/async/flow.h"
#include "core/time/clock.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/session/auth_repository.h"

#include <utility>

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

using ControllerFlow = Flow<SyncRunSummary>;

// Turns an exception thrown before a future exists into a failed future, so the continuation still
// runs and settles the flow.
QFuture<SyncRunSummary> controllerStartRun(const std::function<QFuture<SyncRunSummary>()>& fn) {
    try {
        return fn();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<SyncRunSummary>(std::current_exception());
    }
}

// The summary of a finished run, or its failure.
std::pair<std::optional<SyncRunSummary>, std::exception_ptr> controllerOutcome(const QFuture<SyncRunSummary>& done) {
    try {
        SyncRunSummary summary = done.result();
        return {std::move(summary), {}};
    } catch (...) {
        // Unwrapped here because controllerStopCode later recognises the failure by its type.
        return {std::nullopt, unwrapFutureException(std::current_exception())};
    }
}

// A summary wins over an error; with neither, the flow fails as cancelled, so the caller's future
// is settled in each case.
void controllerSettle(const ControllerFlow& flow, std::optional<SyncRunSummary> summary, std::exception_ptr error) {
    if (summary)
        flow.finish(std::move(*summary));
    else
        flow.fail(error ? error : std::make_exception_ptr(std::runtime_error("sync run cancelled")));
}

// Rethrowing is the way to look inside an exception_ptr. A null pointer or another exception type
// gives none, which matches no code below and so triggers no recovery.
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
    // Each step goes on on the thread that finished the run before it.
    const ControllerFlow flow = ControllerFlow::onFinishingThread();
    // The continuations work on copies of the members and not on this, so the controller may be
    // destroyed while a run is under way.
    auto engine = engine_;
    auto auth = auth_;
    auto bootstrap = bootstrap_;
    // Kept as a closure because a restore calls it again, with the same choice between a full and
    // a pull-only run.
    auto once = [engine, push] { return controllerStartRun([&] { return push ? engine->run() : engine->pullOnly(); }); };
    flow.await(once(), [=](const QFuture<SyncRunSummary>& first) {
        auto [summary, error] = controllerOutcome(first);
        if (summary) return controllerSettle(flow, std::move(summary), {});
        const auto code = controllerStopCode(error);
        // Applies to pull-only runs too. Without a bootstrap the stop goes on to the caller.
        if (code == "snapshot_required" && bootstrap) {
            QFuture<bool> restoring;
            try {
                restoring = bootstrap();
            } catch (...) {
                // A bootstrap that throws at once counts as a failed restore: the caller gets the
                // original stop, not this exception.
                return controllerSettle(flow, std::nullopt, error);
            }
            flow.await(restoring, [=](const QFuture<bool>& done) {
                bool restored = false;
                try {
                    restored = done.result();
                } catch (...) {
                    restored = false;  // a failed restore leaves the first stop as the answer
                }
                if (!restored) return controllerSettle(flow, std::nullopt, error);
                // The second run's outcome is final. Its stop code is not looked at, so a second
                // snapshot_required cannot start a loop.
                flow.await(once(), [flow](const QFuture<SyncRunSummary>& again) {
                    auto [retried, failure] = controllerOutcome(again);
                    controllerSettle(flow, std::move(retried), failure);
                });
            });
            // Nothing is settled here; the nested continuations do that.
            return;
        }
        // Limited to full runs. The reason carries a prefix, as in "sync_device_revoked", and the
        // session ends before the caller's future fails.
        if (push && auth && (code == "device_revoked" || code == "refresh_reused"))
            auth->invalidateSession("sync_" + *code);
        controllerSettle(flow, std::nullopt, error);
    });
    return flow.future();
}

DateTime CloudSyncActivityController::nowUtc() const { return (clock_ ? *clock_ : systemClock()).nowUtc(); }

QFuture<SyncRunSummary> CloudSyncActivityController::run() {
    requireMounted("CloudSyncActivityController::run");
    // Callers during a run get its future, and no second run starts.
    if (inFlight_) return *inFlight_;
    CloudSyncActivityState started;
    started.running = true;
    started.startedAt = nowUtc();
    // The previous summary and finish time stay visible during the run, while lastError is left
    // out and so cleared.
    started.lastSummary = state().lastSummary;
    started.finishedAt = state().finishedAt;
    setState(started);

    CloudSyncRun runSync;
    try {
        runSync = ref().read(cloudSyncRunProvider);
    } catch (...) {
        // A failed provider read becomes a run that fails. The completion below then resets
        // running, which is already published as true.
        runSync = [error = std::current_exception()] {
            return QtFuture::makeExceptionalFuture<SyncRunSummary>(error);
        };
    }
    ControllerFlow flow(ref().context());
    flow.setDroppedError(std::make_exception_ptr(std::runtime_error("sync run dropped")));
    QFuture<SyncRunSummary> result = flow.future();
    // Set before the await, so the reset in the continuation comes later even if the run has
    // already finished.
    inFlight_ = std::make_shared<QFuture<SyncRunSummary>>(result);
    // A weak pointer keeps a pending run from prolonging the controller's life. If the controller
    // is gone, the state update is skipped but the flow is still settled.
    std::weak_ptr<NotifierBase> weak = weak_from_this();
    flow.await(controllerStartRun(runSync), [weak, flow](const QFuture<SyncRunSummary>& done) {
        auto self = std::static_pointer_cast<CloudSyncActivityController>(weak.lock());
        auto [summary, error] = controllerOutcome(done);
        if (self) {
            // Cleared before the new state is published, so a run() made in response to that state
            // starts afresh.
            self->inFlight_.reset();
            CloudSyncActivityState next;
            next.finishedAt = self->nowUtc();
            if (summary) {
                next.lastSummary = std::make_shared<const SyncRunSummary>(*summary);
            } else {
                next.lastError = error;
                // A failure keeps the last good summary, read from the state while the notifier is
                // mounted.
                if (self->mounted()) next.lastSummary = self->state().lastSummary;
            }
            self->setState(std::move(next));
        }
        // Comes after setState, so callers find the finished state in place when their future
        // completes.
        controllerSettle(flow, std::move(summary), error);
    });
    return result;
}

}  // namespace qv
