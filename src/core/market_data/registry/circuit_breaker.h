#pragma once

#include "core/time/date_time.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

class Clock;

// Per-provider circuit: opens after `failureThreshold` counted failures in a row (no time window) and
// closes fully on the first check `openDuration` after the last opening, or on a recorded success.
// Safe to use from several workers at once.
class CircuitBreaker {
public:
    explicit CircuitBreaker(const Clock& clock, int failureThreshold = 3,
                            std::chrono::seconds openDuration = std::chrono::seconds(120));

    bool isAllowed(const std::string& providerId);
    void recordFailure(const std::string& providerId);
    void recordSuccess(const std::string& providerId);

private:
    struct State {
        int failures = 0;
        bool isOpen = false;
        std::optional<DateTime> openedAt;
    };

    const Clock& clock_;
    const int failureThreshold_;
    const std::chrono::seconds openDuration_;
    std::mutex mutex_;
    std::map<std::string, State> states_;
};

}  // namespace qv
