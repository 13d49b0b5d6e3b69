#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv {

// Shared between the code that may cancel and the request that checks it: before sending, in the
// transfer's progress callback and while a retry waits.
class CancelToken {
public:
    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // Waits up to `duration`; returns true as soon as the token is cancelled.
    bool waitFor(std::chrono::milliseconds duration) const;

private:
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
};

}  // namespace qv
