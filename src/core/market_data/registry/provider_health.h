#pragma once

#include "core/logging/app_logger.h"
#include "core/time/date_time.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;
class MarketDataProvider;

// One reachability probe result.
struct ProviderHealthStatus {
    std::string providerId;
    bool reachable = false;
    DateTime checkedAt;  // local time the probe started
    std::chrono::microseconds latency{0};
    std::optional<std::string> error;  // absent when reachable

    int64_t latencyMs() const { return latency.count() / 1000; }
    bool operator==(const ProviderHealthStatus&) const = default;
};

// Knows per provider whether its service answered the last probe and how fast; results stay fresh
// for five minutes so repeated syncs do not probe again. `check` blocks: call it on a worker.
class ProviderHealthService {
public:
    using Results = std::map<std::string, ProviderHealthStatus>;

    static constexpr std::chrono::seconds kCacheTtl{300};
    static constexpr std::chrono::milliseconds kProbeTimeout{5000};

    ProviderHealthService(std::vector<std::shared_ptr<MarketDataProvider>> providers, const Clock& clock,
                          std::optional<AppLogger> logger = std::nullopt,
                          std::chrono::milliseconds probeTimeout = kProbeTimeout);

    // Probes the providers that are due (all of them when forced), concurrently, then returns all results.
    Results check(bool force = false);
    // A copy: later probes do not change it.
    Results lastResults() const;
    // Absent when the provider was never probed.
    std::optional<bool> isReachable(const std::string& providerId) const;

private:
    struct PendingProbe;

    std::shared_ptr<PendingProbe> startProbe(const std::shared_ptr<MarketDataProvider>& provider) const;
    ProviderHealthStatus finishProbe(PendingProbe& pending) const;

    std::vector<std::shared_ptr<MarketDataProvider>> providers_;
    const Clock& clock_;
    std::optional<AppLogger> logger_;
    std::chrono::milliseconds probeTimeout_;
    mutable std::mutex mutex_;
    Results results_;
};

}  // namespace qv
