#include "core/market_data/registry/rate_limiter.h"

#include "core/market_data/models/provider_capabilities.h"

#include <thread>

namespace qv {

ProviderRateLimiter::Lane& ProviderRateLimiter::laneFor(const std::string& providerId) {
    std::lock_guard lock(mutex_);
    auto& lane = lanes_[providerId];
    if (!lane) lane = std::make_unique<Lane>();
    return *lane;
}

void ProviderRateLimiter::acquire(const std::string& providerId, const RateLimit& limit) {
    Lane& lane = laneFor(providerId);
    std::unique_lock lock(lane.mutex);
    // The ticket is taken at once, so a later caller queues behind this one even while it sleeps.
    const uint64_t ticket = lane.nextTicket++;
    lane.turn.wait(lock, [&] { return lane.serving == ticket; });
    if (lane.lastStart) {
        const auto earliest = *lane.lastStart + limit.minInterval;
        if (earliest > std::chrono::steady_clock::now()) {
            // Others of this lane wait on `serving`, which still names this ticket.
            lock.unlock();
            std::this_thread::sleep_until(earliest);
            lock.lock();
        }
    }
    lane.lastStart = std::chrono::steady_clock::now();
    ++lane.serving;
    lane.turn.notify_all();
}

}  // namespace qv
