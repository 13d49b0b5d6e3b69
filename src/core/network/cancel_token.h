#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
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

// The token of the work that runs on this thread, for what it calls without handing a token down: an
// HTTP request sent without a token of its own takes it. A scope sets it for its lifetime and then puts
// back the one before.
class CancelScope {
public:
    explicit CancelScope(std::shared_ptr<CancelToken> token);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

    // The innermost scope's token on this thread; empty outside every scope.
    static std::shared_ptr<CancelToken> current();
    static bool currentIsCancelled();

private:
    std::shared_ptr<CancelToken> previous_;
};

}  // namespace qv
