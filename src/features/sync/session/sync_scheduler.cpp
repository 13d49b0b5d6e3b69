#include "features/sync/session/sync_scheduler.h"

#include "core/async/continue_on.h"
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
constexpr std::int64_t kSchedulerSnapshotMinAge = 7 * 86400;
constexpr std::int64_t kSchedulerSnapshotMaxAge = 30 * 86400;
constexpr std::int64_t kSchedulerSnapshotRetry = 3600;
constexpr std::int64_t kSchedulerMicrosPerSecond = 1000000;

std::string schedulerErrorText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

// Result or exception of a finished future, without QtConcurrent's wrapping.
template <class T>
std::exception_ptr schedulerFailureOf(QFuture<T>& done) {
    try {
        done.waitForFinished();
        if constexpr (!std::is_void_v<T>) (void)done.result();
        if (done.isCanceled()) throw std::runtime_error("cancelled");
    } catch (...) {
        return unwrapFutureException(std::current_exception());
    }
    return {};
}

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

SyncScheduler::~SyncScheduler() { stop(); }

DateTime SyncScheduler::nowUtc() const { return deps_.clock->nowUtc(); }

void SyncScheduler::log(int level, const std::string& text, std::optional<std::string> error,
                        std::optional<std::string> stack) const {
    if (deps_.logger) deps_.logger->log(level, text, std::move(error), std::move(stack));
}

void SyncScheduler::start() {
    if (running_) return;
    running_ = true;
    paused_ = false;
    backgroundedAt_.reset();
    background_.reset();
    if (deps_.network) {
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

void SyncScheduler::kick(std::optional<std::chrono::milliseconds> delay) {
    debounce_ = deps_.timers->once(delay.value_or(deps_.debounce), [this] {
        debounce_.reset();
        attempt();
    });
}

void SyncScheduler::stopInternal() {
    running_ = false;
    network_.reset();
    periodic_.reset();
    debounce_.reset();
    retry_.reset();
}

void SyncScheduler::stop() {
    stopInternal();
    background_.reset();
    backgroundedAt_.reset();
    paused_ = false;
}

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
    const auto wasBackgroundedAt = backgroundedAt_;
    const bool wasPaused = paused_;
    const bool wasRunning = running_;
    background_.reset();
    backgroundedAt_.reset();
    paused_ = false;
    const auto pauseMicros = std::chrono::duration_cast<std::chrono::microseconds>(deps_.backgroundPause).count();
    const bool longAbsence = wasBackgroundedAt && nowUtc().difference(*wasBackgroundedAt) >= pauseMicros;
    if (wasPaused || (wasRunning && longAbsence)) {
        log(log_level::kInfo, "应用恢复前台，重启自动同步");
        stopInternal();
        start();
    }
}

void SyncScheduler::attempt() {
    if (inFlight_) return;
    inFlight_ = true;  // held while the state is read, so a second attempt cannot slip in meanwhile
    QPointer<SyncScheduler> self(this);
    auto read = schedulerStart(deps_.readState);
    whenFinished(read, this, [self](QFuture<SyncSchedulerState> done) {
        if (!self) return;
        if (auto error = schedulerFailureOf(done)) return self->finishAttempt(error);
        const SyncSchedulerState state = done.result();
        // Stopped meanwhile (signed out, sync no longer available): no run for a session that is gone.
        if (!self->running_ || !state.enabled || !state.workspaceId || !state.deviceId) {
            self->inFlight_ = false;
            return;
        }
        const DateTime now = self->nowUtc();
        if (state.nextRetryAt && now < *state.nextRetryAt) {
            // A day at most: event-loop timers cannot wait much longer, and a later tick arms the rest.
            const auto wait = std::min<std::chrono::milliseconds>(
                std::chrono::milliseconds(state.nextRetryAt->toUtc().difference(now) / 1000), std::chrono::hours(24));
            SyncScheduler* s = self.data();
            s->retry_ = s->deps_.timers->once(wait, [s] { s->kick(std::chrono::milliseconds(0)); });
            s->inFlight_ = false;
            return;
        }
        bool connected = true;
        try {
            if (self->deps_.network) connected = self->deps_.network->isConnected();
        } catch (...) {
            connected = true;  // a failed question should not block sync; the run reports what really fails
        }
        if (!connected) {
            self->log(log_level::kFine, "同步跳过：网络不可用");
            self->inFlight_ = false;
            return;
        }
        self->runNow();
    });
}

void SyncScheduler::runNow() {
    QPointer<SyncScheduler> self(this);
    auto run = schedulerStart(deps_.runSync);
    whenFinished(run, this, [self](QFuture<SyncRunSummary> done) {
        if (!self) return;
        if (auto error = schedulerFailureOf(done)) return self->finishAttempt(error);
        self->afterRun(done.result());
    });
}

void SyncScheduler::afterRun(const SyncRunSummary& summary) {
    log(log_level::kInfo, "自动同步完成 | 推送=" + intText(summary.pushed) +
                              " 拉取=" + intText(summary.pulled) + " 应用=" + intText(summary.applied) +
                              " cursor=" + intText(summary.cursor));
    if (summary.mail && deps_.onMailPoll) {
        try {
            deps_.onMailPoll(*summary.mail);
        } catch (...) {
            return finishAttempt(std::current_exception());
        }
    }
    if (!running_) return finishAttempt({});
    QPointer<SyncScheduler> self(this);
    maybeSnapshot(summary, [self](std::exception_ptr error) {
        if (self) self->finishAttempt(error);
    });
}

void SyncScheduler::finishAttempt(std::exception_ptr error) {
    inFlight_ = false;
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const SyncNotConfiguredException&) {
    } catch (const SyncStoppedException& e) {
        log(log_level::kWarning, "自动同步停止 | code=" + e.code());
    } catch (...) {
        log(log_level::kSevere, "自动同步失败", schedulerErrorText(error));
    }
}

void SyncScheduler::maybeSnapshot(const SyncRunSummary& summary, std::function<void(std::exception_ptr)> done) {
    if (!deps_.latestSnapshot || !deps_.firstSyncAt || !deps_.createSnapshot) return done({});
    const DateTime now = nowUtc();
    if (snapshotRetryAt_ && now < *snapshotRetryAt_) return done({});
    const std::int64_t cursor = summary.cursor;
    QPointer<SyncScheduler> self(this);
    auto latest = schedulerStart(deps_.latestSnapshot);
    whenFinished(latest, this, [self, cursor, now, done](QFuture<std::optional<SyncSnapshotMark>> got) {
        if (!self) return;
        if (auto error = schedulerFailureOf(got)) return done(error);
        const auto mark = got.result();
        if (mark) {
            const std::int64_t age = now.difference(mark->createdAt.toUtc()) / kSchedulerMicrosPerSecond;
            const bool due = age >= kSchedulerSnapshotMinAge &&
                             (cursor - mark->seq >= kSchedulerSnapshotEventGap || age >= kSchedulerSnapshotMaxAge);
            if (!due) return done({});
            return self->createSnapshot(cursor, done);
        }
        if (cursor >= kSchedulerSnapshotEventGap) return self->createSnapshot(cursor, done);
        auto first = schedulerStart(self->deps_.firstSyncAt);
        whenFinished(first, self.data(), [self, cursor, now, done](QFuture<std::optional<DateTime>> at) {
            if (!self) return;
            if (auto error = schedulerFailureOf(at)) return done(error);
            const auto firstSync = at.result();
            if (firstSync && now.difference(firstSync->toUtc()) / kSchedulerMicrosPerSecond >= kSchedulerSnapshotMinAge)
                return self->createSnapshot(cursor, done);
            done({});
        });
    });
}

void SyncScheduler::createSnapshot(std::int64_t cursor, std::function<void(std::exception_ptr)> done) {
    QPointer<SyncScheduler> self(this);
    auto created = schedulerStart(deps_.createSnapshot);
    whenFinished(created, this, [self, cursor, done](QFuture<void> finished) {
        if (!self) return;
        if (auto error = schedulerFailureOf(finished)) {
            self->snapshotRetryAt_ = self->nowUtc().addSeconds(kSchedulerSnapshotRetry);
            self->log(log_level::kWarning, "自动快照失败，1 小时后再试 | " + schedulerErrorText(error));
        } else {
            self->snapshotRetryAt_.reset();
            self->log(log_level::kInfo, "自动快照已上传 | cursor=" + intText(cursor));
        }
        done({});
    });
}

}  // namespace qv
