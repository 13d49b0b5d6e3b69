#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace qv {

// A pending timer; cancelled when cancelled explicitly or destroyed. Dropping it from inside its own callback
// must be safe.
class SyncTimer {
public:
    virtual ~SyncTimer() = default;
    virtual void cancel() = 0;
};

// Where the sync scheduler gets its timers, so tests can drive them from a fake clock.
class SyncTimers {
public:
    virtual ~SyncTimers() = default;
    virtual std::unique_ptr<SyncTimer> once(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual std::unique_ptr<SyncTimer> every(std::chrono::milliseconds interval, std::function<void()> fire) = 0;
};

// Timers of the calling thread's event loop.
std::shared_ptr<SyncTimers> eventLoopSyncTimers();

}  // namespace qv
