#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

struct RateLimit;

// Spaces the starts of requests to one provider: grants go out one at a time, in call order, each at
// least the provider's minimum interval after the previous grant. Only the start is gated; a granted
// request may still run when the next is granted. Providers do not wait for each other.
class ProviderRateLimiter {
public:
    // Blocks until the caller may start its request to the provider.
    void acquire(const std::string& providerId, const RateLimit& limit);

private:
    struct Lane {
        std::mutex mutex;
        std::condition_variable turn;
        uint64_t nextTicket = 0;
        uint64_t serving = 0;
        std::optional<std::chrono::steady_clock::time_point> lastStart;
    };

    Lane& laneFor(const std::string& providerId);

    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Lane>> lanes_;
};

}  // namespace qv
