#pragma once

#include "core/time/date_time.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

class AuthRepository;
class Clock;
class SyncEngine;
struct SyncRunSummary;

// What a sync run needs of the engine; the engine itself in the app.
class SyncRunner {
public:
    virtual ~SyncRunner() = default;
    virtual QFuture<SyncRunSummary> run() = 0;
    virtual QFuture<SyncRunSummary> pullOnly() = 0;
};
std::shared_ptr<SyncRunner> syncRunnerOf(std::shared_ptr<SyncEngine> engine);

// Restores the latest snapshot when that loses nothing; true when it restored one.
using SyncSnapshotBootstrap = std::function<QFuture<bool>()>;

// The engine with the recoveries a run may need: a snapshot restore when the server demands one, the end of
// the session when the server refused this device.
class SyncController {
public:
    SyncController(std::shared_ptr<AuthRepository> auth, std::shared_ptr<SyncRunner> engine,
                   SyncSnapshotBootstrap bootstrap = {});

    QFuture<SyncRunSummary> run();
    QFuture<SyncRunSummary> pullOnly();

private:
    QFuture<SyncRunSummary> recovering(bool push);

    std::shared_ptr<AuthRepository> auth_;
    std::shared_ptr<SyncRunner> engine_;
    SyncSnapshotBootstrap bootstrap_;
};

struct CloudSyncActivityState {
    bool running = false;
    std::optional<DateTime> startedAt;
    std::shared_ptr<const SyncRunSummary> lastSummary;
    std::exception_ptr lastError;
    std::optional<DateTime> finishedAt;

    friend bool operator==(const CloudSyncActivityState& a, const CloudSyncActivityState& b) {
        return a.running == b.running && a.startedAt == b.startedAt && a.lastSummary == b.lastSummary &&
               a.lastError == b.lastError && a.finishedAt == b.finishedAt;
    }
};

// Sync started from pages and widgets, one run at a time; callers that arrive meanwhile share it.
class CloudSyncActivityController : public Notifier<CloudSyncActivityState> {
public:
    CloudSyncActivityState build() override { return {}; }
    QFuture<SyncRunSummary> run();
    // Tests set the clock; the system clock otherwise.
    void setClock(const Clock* clock) { clock_ = clock; }

private:
    DateTime nowUtc() const;
    std::shared_ptr<QFuture<SyncRunSummary>> inFlight_;  // the run in progress
    const Clock* clock_ = nullptr;
};

using CloudSyncRun = std::function<QFuture<SyncRunSummary>()>;

extern const Provider<std::shared_ptr<SyncController>> syncControllerProvider;
// Runs the controller current at the time of the call.
extern const Provider<CloudSyncRun> cloudSyncRunProvider;
extern const NotifierProvider<CloudSyncActivityController> cloudSyncActivityProvider;

}  // namespace qv
