/*
 * Keeps a failure count per provider id under one mutex and turns it into a yes or no before a
 * request. Failures raise the count and, at the threshold, stamp the opening time. No timer runs:
 * an expired circuit closes inside the isAllowed call that finds it expired.
 */
#include "core/market_data/registry/circuit_breaker.h"

#include "core/time/clock.h"

namespace qv {

CircuitBreaker::CircuitBreaker(const Clock& clock, int failureThreshold, std::chrono::seconds openDuration)
    : clock_(clock), failureThreshold_(failureThreshold), openDuration_(openDuration) {}

bool CircuitBreaker::isAllowed(const std::string& providerId) {
    std::lock_guard lock(mutex_);
    auto it = states_.find(providerId);
    if (it == states_.end() || !it->second.isOpen) return true;
    State& state = it->second;
    const int64_t openFor = clock_.now().difference(*state.openedAt);
    if (openFor < std::chrono::duration_cast<std::chrono::microseconds>(openDuration_).count()) return false;
    // Fully closed again: a new run of failures is needed to open it.
    state.isOpen = false;
    state.failures = 0;
    return true;
}

void CircuitBreaker::recordFailure(const std::string& providerId) {
    std::lock_guard lock(mutex_);
    State& state = states_[providerId];
    ++state.failures;
    // Also true for a failure while already open, which restarts the wait from now.
    if (state.failures >= failureThreshold_) {
        state.isOpen = true;
        state.openedAt = clock_.now();
    }
}

void CircuitBreaker::recordSuccess(const std::string& providerId) {
    std::lock_guard lock(mutex_);
    states_[providerId] = State{};
}

}  // namespace qv
