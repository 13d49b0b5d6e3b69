#pragma once

#include "core/logging/app_logger.h"
#include "core/time/date_time.h"

#include <QFuture>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

template <class T>
class Flow;
class Clock;
class NetworkInfo;
class NetworkSubscription;
class SyncTimer;
class SyncTimers;
struct MailPoll;
struct SyncRunSummary;

// What an attempt needs to know of the sync-state row.
struct SyncSchedulerState {
    bool enabled = false;
    std::optional<std::string> workspaceId;
    std::optional<std::string> deviceId;
    std::optional<DateTime> nextRetryAt;
};

// The newest snapshot this device knows of.
struct SyncSnapshotMark {
    std::int64_t seq = 0;
    DateTime createdAt;
};

struct SyncSchedulerDeps {
    std::function<QFuture<SyncSchedulerState>()> readState;
    std::shared_ptr<NetworkInfo> network;
    std::optional<AppLogger> logger;
    std::function<QFuture<SyncRunSummary>()> runSync;
    std::function<void(const MailPoll&)> onMailPoll;
    // The automatic snapshot runs only when all three are given.
    std::function<QFuture<std::optional<SyncSnapshotMark>>()> latestSnapshot;
    std::function<QFuture<std::optional<DateTime>>()> firstSyncAt;
    std::function<QFuture<void>()> createSnapshot;
    std::shared_ptr<SyncTimers> timers;
    const Clock* clock = nullptr;  // not owned; the system clock when none
    std::chrono::milliseconds interval = std::chrono::seconds(300);
    std::chrono::milliseconds debounce = std::chrono::seconds(1);
    std::chrono::milliseconds backgroundPause = std::chrono::seconds(600);
};

// Runs sync automatically while started: at once, on every periodic tick, shortly after the network comes
// back and at the retry time the engine stored; pauses after a long time in the background. Lives on the UI
// thread; one attempt at a time.
class SyncScheduler : public QObject {
    Q_OBJECT
public:
    explicit SyncScheduler(SyncSchedulerDeps deps, QObject* parent = nullptr);
    ~SyncScheduler() override;

    void start();
    void stop();
    void kick(std::optional<std::chrono::milliseconds> delay = std::nullopt);
    void handleAppBackgrounded();
    void handleAppResumed();

    bool running() const { return running_; }
    bool paused() const { return paused_; }
    bool inFlight() const { return inFlight_; }

private:
    // An attempt is one flow: the state read, the run, then perhaps the automatic snapshot.
    void attempt();
    void runNow(const Flow<void>& flow);
    void afterRun(const SyncRunSummary& summary, const Flow<void>& flow);
    void maybeSnapshot(const SyncRunSummary& summary, const Flow<void>& flow);
    void createSnapshot(std::int64_t cursor, const Flow<void>& flow);
    void finishAttempt(std::exception_ptr error);
    void stopInternal();
    DateTime nowUtc() const;
    void log(int level, const std::string& text, std::optional<std::string> error = std::nullopt,
             std::optional<std::string> stack = std::nullopt) const;

    SyncSchedulerDeps deps_;
    bool running_ = false;
    bool inFlight_ = false;
    bool paused_ = false;
    std::optional<DateTime> backgroundedAt_;
    std::optional<DateTime> snapshotRetryAt_;
    std::unique_ptr<NetworkSubscription> network_;
    std::unique_ptr<SyncTimer> periodic_, debounce_, retry_, background_;
};

}  // namespace qv
