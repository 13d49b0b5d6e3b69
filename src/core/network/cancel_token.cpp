/*
 * Implements a cancel flag that can wake a waiting thread, and a per-thread stack of current
 * tokens held in nested scopes.
 */
#include "core/network/cancel_token.h"

namespace qv {

void CancelToken::cancel() {
    {
        // Without the lock, the notification could fall between a waiter's check and its sleep,
        // and be lost.
        std::lock_guard lock(mutex_);
        cancelled_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
}

bool CancelToken::waitFor(std::chrono::milliseconds duration) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, duration, [this] { return isCancelled(); });
}

namespace {
thread_local std::shared_ptr<CancelToken> currentToken;
}  // namespace

CancelScope::CancelScope(std::shared_ptr<CancelToken> token) : previous_(std::move(currentToken)) {
    currentToken = std::move(token);
}

CancelScope::~CancelScope() {
    // Scopes must end in reverse order of creation, on their own thread.
    currentToken = std::move(previous_);
}

std::shared_ptr<CancelToken> CancelScope::current() {
    return currentToken;
}

bool CancelScope::currentIsCancelled() {
    return currentToken && currentToken->isCancelled();
}

}  // namespace qv
