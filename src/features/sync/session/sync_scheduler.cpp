/*
 * Runs automatic sync while the app is in use, one attempt at a time. Periodic ticks, a returning
 * network and outside kicks pass through a debounce timer into an attempt, which reads the state,
 * checks the connection, runs the sync, hands on mail results and may upload a snapshot. Each
 * attempt is a flow whose end clears the in-flight flag. Stopping drops the timers but does not
 * cancel a running attempt, which checks the running flag between steps instead. A long stay in
 * the background pauses the scheduler until the app resumes.
 */
#include "features/sync/session/sync_scheduler.h"

#include "core/async/flow.h"
#include "core/error/exception_text.h"
#include "core/logging/log_level.h"
#include "core/network/network_info.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/session/sync_timers.h"

#include <QPointer>

#include <algorithm>

namespace qv {
namespace {

constexpr std::int64_t kSchedulerSnapshotEventGap = 500;
// Ages and the retry delay are in seconds, so 7 days is 604800; time differences arrive in
// microseconds and are divided by kSchedulerMicrosPerSecond before the comparison.
constexpr std::int64_t kSchedulerSnapshotMinAge = 7 * 86400;
constexpr std::int64_t kSchedulerSnapshotMaxAge = 30 * 86400;
constexpr std::int64_t kSchedulerSnapshotRetry = 3600;
constexpr std::int64_t kSchedulerMicrosPerSecond = 1000000;

// A failed snapshot upload, without QtConcurrent's wrapping; a cancelled one counts as failed.
std::exception_ptr schedulerFailureOf(QFuture<void> done) {
    // waitForFinished() rethrows a stored exception, but a plain cancellation has to be checked
    // separately. A null result means success.
    try {
        done.waitForFinished();
        if (done.isCanceled()) throw std::runtime_error("cancelled");
    } catch (...) {
        return unwrapFutureException(std::current_exception());
    }
    return {};
}

std::exception_ptr schedulerCancelled() {
    return std::make_exception_ptr(std::runtime_error("cancelled"));
}

// Turns a throw from the callable, including a call to an empty std::function, into a failed
// future. The error then ends the flow like any other instead of escaping while inFlight_ is set.
template <class T>
QFuture<T> schedulerStart(const std::function<QFuture<T>()>& fn) {
    try {
        return fn();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<T>(std::current_exception());
    }
}

}  // namespace

SyncScheduler::SyncScheduler(SyncSchedulerDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
    if (!deps_.timers) deps_.timers = eventLoopSyncTimers();
    if (!deps_.clock) deps_.clock = &systemClock();
}

// The timer callbacks hold a plain this, so the timers must be released before the members go
// away.
SyncScheduler::~SyncScheduler() { stop(); }

DateTime SyncScheduler::nowUtc() const { return deps_.clock->nowUtc(); }

void SyncScheduler::log(int level, const std::string& text, std::optional<std::string> error,
                        std::optional<std::string> stack) const {
    if (deps_.logger) deps_.logger->log(level, text, std::move(error), std::move(stack));
}

// A second call while running does nothing. The first attempt starts at once, without waiting for
// the interval or the debounce.
void SyncScheduler::start() {
    if (running_) return;
    running_ = true;
    paused_ = false;
    backgroundedAt_.reset();
    background_.reset();
    if (deps_.network) {
        // The network callback may outlive this object; the QPointer becomes null on destruction,
        // so a late status change is ignored.
        QPointer<SyncScheduler> self(this);
        try {
            network_ = std::make_unique<NetworkSubscription>(deps_.network->onStatusChange([self](bool online) {
                if (online && self) self->kick();
            }));
        } catch (const std::exception& e) {
            log(log_level::kFine, std::string("同步调度器无法监听网络状态 | ") + e.what());
        }
    }
    periodic_ = deps_.timers->every(deps_.interval, [this] { kick(); });
    attempt();
}

// A new timer replaces the pending one, so a burst of triggers leads to one attempt after the last
// of them. running_ is not checked here, because attempt() does so once the state is read.
void SyncScheduler::kick(std::optional<std::chrono::milliseconds> delay) {
    debounce_ = deps_.timers->once(delay.value_or(deps_.debounce), [this] {
        debounce_.reset();
        attempt();
    });
}

// Leaves paused_ and the background fields alone: the background callback sets paused_ just before
// calling this, and handleAppResumed() needs it to know that it should restart.
void SyncScheduler::stopInternal() {
    running_ = false;
    network_.reset();
    periodic_.reset();
    debounce_.reset();
    retry_.reset();
}

// Clears the pause as well, so a later resume does not restart a scheduler that was stopped on
// purpose.
void SyncScheduler::stop() {
    stopInternal();
    background_.reset();
    backgroundedAt_.reset();
    paused_ = false;
}

// Repeated background events keep the first timestamp, so the absence is measured from its real
// beginning.
void SyncScheduler::handleAppBackgrounded() {
    if (!running_ || backgroundedAt_) return;
    backgroundedAt_ = nowUtc();
    background_ = deps_.timers->once(deps_.backgroundPause, [this] {
        background_.reset();
        if (running_ && backgroundedAt_) {
            paused_ = true;
            log(log_level::kInfo, "应用进入后台超过 10 分钟，暂停自动同步");
            stopInternal();
        }
    });
}

void SyncScheduler::handleAppResumed() {
    // The old values are copied first because the decision below needs them after the members are
    // cleared.
    const auto wasBackgroundedAt = backgroundedAt_;
    const bool wasPaused = paused_;
    const bool wasRunning = running_;
    background_.reset();
    backgroundedAt_.reset();
    paused_ = false;
    const auto pauseMicros = std::chrono::duration_cast<std::chrono::microseconds>(deps_.backgroundPause).count();
    // Compares clock times as well, in case the background timer had no chance to fire while the
    // process was suspended. With a 10 minute pause the limit is 600000000 microseconds, and
    // reaching it exactly counts.
    const bool longAbsence = wasBackgroundedAt && nowUtc().difference(*wasBackgroundedAt) >= pauseMicros;
    if (wasPaused || (wasRunning && longAbsence)) {
        log(log_level::kInfo, "应用恢复前台，重启自动同步");
        // start() returns early while running_ is set, so the scheduler has to be stopped first.
        stopInternal();
        start();
    }
}

void SyncScheduler::attempt() {
    // An attempt requested during another one is dropped, not queued; a later trigger has to bring
    // the next.
    if (inFlight_) return;
    inFlight_ = true;  // held while the state is read, so a second attempt cannot slip in meanwhile
    Flow<> flow(this);
    flow.onEnd([this](std::exception_ptr error) { finishAttempt(error); });
    flow.step(
        schedulerStart(deps_.readState),
        [this, flow](const SyncSchedulerState& state) {
            // Stopped meanwhile (signed out, sync no longer available): no run for a session that is gone.
            if (!running_ || !state.enabled || !state.workspaceId || !state.deviceId) return flow.finish();
            const DateTime now = nowUtc();
            if (state.nextRetryAt && now < *state.nextRetryAt) {
                // A day at most: event-loop timers cannot wait much longer, and a later tick arms the rest.
                const auto wait = std::min<std::chrono::milliseconds>(
                    std::chrono::milliseconds(state.nextRetryAt->toUtc().difference(now) / 1000),
                    std::chrono::hours(24));
                retry_ = deps_.timers->once(wait, [this] { kick(std::chrono::milliseconds(0)); });
                return flow.finish();
            }
            bool connected = true;
            try {
                if (deps_.network) connected = deps_.network->isConnected();
            } catch (...) {
                connected = true;  // a failed question should not block sync; the run reports what really fails
            }
            if (!connected) {
                log(log_level::kFine, "同步跳过：网络不可用");
                return flow.finish();
            }
            runNow(flow);
        },
        schedulerCancelled());
}

void SyncScheduler::runNow(const Flow<void>& flow) {
    flow.step(
        schedulerStart(deps_.runSync), [this, flow](const SyncRunSummary& summary) { afterRun(summary, flow); },
        schedulerCancelled());
}

void SyncScheduler::afterRun(const SyncRunSummary& summary, const Flow<void>& flow) {
    log(log_level::kInfo, "自动同步完成 | 推送=" + intText(summary.pushed) +
                              " 拉取=" + intText(summary.pulled) + " 应用=" + intText(summary.applied) +
                              " cursor=" + intText(summary.cursor));
    // Comes before the running_ check, so mail results from a finished run are still delivered if
    // the scheduler was stopped meanwhile; only the snapshot is skipped.
    if (summary.mail && deps_.onMailPoll) deps_.onMailPoll(*summary.mail);  // a failure fails the attempt
    if (!running_) return flow.finish();
    maybeSnapshot(summary, flow);
}

// The flag is cleared before the error is examined, so every ending permits a new attempt. Missing
// configuration passes silently, a deliberate stop is a warning, and anything else is logged as
// severe.
void SyncScheduler::finishAttempt(std::exception_ptr error) {
    inFlight_ = false;
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const SyncNotConfiguredException&) {
    } catch (const SyncStoppedException& e) {
        log(log_level::kWarning, "自动同步停止 | code=" + e.code());
    } catch (...) {
        log(log_level::kSevere, "自动同步失败", describeException(error));
    }
}

void SyncScheduler::maybeSnapshot(const SyncRunSummary& summary, const Flow<void>& flow) {
    // Snapshots are optional: unless all three callbacks are set, the attempt ends here as a
    // success.
    if (!deps_.latestSnapshot || !deps_.firstSyncAt || !deps_.createSnapshot) return flow.finish();
    const DateTime now = nowUtc();
    if (snapshotRetryAt_ && now < *snapshotRetryAt_) return flow.finish();
    const std::int64_t cursor = summary.cursor;
    flow.step(
        schedulerStart(deps_.latestSnapshot),
        [this, flow, cursor, now](const std::optional<SyncSnapshotMark>& mark) {
            if (mark) {
                const std::int64_t age = now.difference(mark->createdAt.toUtc()) / kSchedulerMicrosPerSecond;
                // At 8 days old, a snapshot is due with 500 new events but not with 499; from 30
                // days on, the event count no longer matters.
                const bool due = age >= kSchedulerSnapshotMinAge &&
                                 (cursor - mark->seq >= kSchedulerSnapshotEventGap || age >= kSchedulerSnapshotMaxAge);
                if (!due) return flow.finish();
                return createSnapshot(cursor, flow);
            }
            // Without an earlier snapshot, a cursor of 500 is enough. Below that, the first sync
            // must be at least 7 days back, and an unknown first sync means no snapshot.
            if (cursor >= kSchedulerSnapshotEventGap) return createSnapshot(cursor, flow);
            flow.step(
                schedulerStart(deps_.firstSyncAt),
                [this, flow, cursor, now](const std::optional<DateTime>& firstSync) {
                    if (firstSync &&
                        now.difference(firstSync->toUtc()) / kSchedulerMicrosPerSecond >= kSchedulerSnapshotMinAge)
                        return createSnapshot(cursor, flow);
                    flow.finish();
                },
                schedulerCancelled());
        },
        schedulerCancelled());
}

void SyncScheduler::createSnapshot(std::int64_t cursor, const Flow<void>& flow) {
    // A failed snapshot is retried later; the attempt itself went well.
    flow.await(schedulerStart(deps_.createSnapshot), [this, flow, cursor](const QFuture<void>& finished) {
        if (auto error = schedulerFailureOf(finished)) {
            // For the next 3600 seconds maybeSnapshot() ends early, while the syncs themselves
            // carry on; a success clears the delay.
            snapshotRetryAt_ = nowUtc().addSeconds(kSchedulerSnapshotRetry);
            log(log_level::kWarning, "自动快照失败，1 小时后再试 | " + describeException(error));
        } else {
            snapshotRetryAt_.reset();
            log(log_level::kInfo, "自动快照已上传 | cursor=" + intText(cursor));
        }
        flow.finish();
    });
}

}  // namespace qv
