/*
 * Finds out which providers answer, by probing them on detached threads while the caller waits
 * with a time limit. A check picks the providers whose stored result is missing or too old, starts
 * their probes together, collects the outcomes one by one and merges them into the stored map. The
 * service mutex guards that map and is not held while probes run, so readers get the previous
 * results meanwhile. Each probe has its own shared record with its own mutex, where the probing
 * thread and the waiting caller agree on the finish time.
 */
#include "core/market_data/registry/provider_health.h"

#include "core/market_data/models/log_text.h"
#include "core/market_data/provider/market_data_provider.h"
#include "core/network/cancel_token.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <thread>

namespace qv {

namespace {
// Longest single sleep of the waiting caller, and so roughly the delay before it notices a cancel.
constexpr std::chrono::milliseconds kCancelSlice{25};
}  // namespace

// Shared between the waiting caller and the probing thread, which may outlive the wait.
struct ProviderHealthService::PendingProbe {
    std::string providerId;
    DateTime start;
    // Real elapsed time limits the wait, while `start` and `finishedAt` come from the injected
    // clock. A test clock that stands still therefore cannot make the wait endless.
    std::chrono::steady_clock::time_point deadline;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<std::string> error;
    // Set once, by whichever side comes first: the probing thread on completion or the caller on
    // giving up.
    std::optional<DateTime> finishedAt;
};

ProviderHealthService::ProviderHealthService(std::vector<std::shared_ptr<MarketDataProvider>> providers,
                                             const Clock& clock, std::optional<AppLogger> logger,
                                             std::chrono::milliseconds probeTimeout)
    : providers_(std::move(providers)), clock_(clock), logger_(std::move(logger)), probeTimeout_(probeTimeout) {}

ProviderHealthService::Results ProviderHealthService::check(bool force) {
    const DateTime now = clock_.now();
    std::vector<std::shared_ptr<MarketDataProvider>> due;
    {
        std::lock_guard lock(mutex_);
        const int64_t ttl = std::chrono::duration_cast<std::chrono::microseconds>(kCacheTtl).count();
        for (const auto& provider : providers_) {
            auto it = results_.find(provider->id());
            // Age counts from the start of the probe and must exceed the limit: a result exactly
            // 300 s old is still used, one a microsecond older is probed again.
            if (force || it == results_.end() || now.difference(it->second.checkedAt) > ttl) due.push_back(provider);
        }
    }
    if (due.empty()) return lastResults();
    if (logger_)
        logger_->info("[数据源检测] 开始 | 数量=" + intText(due.size()) +
                      " | 超时=" + intText(probeTimeout_.count() / 1000) + "s");

    std::vector<std::shared_ptr<PendingProbe>> pending;
    pending.reserve(due.size());
    // Every due probe is started before the first wait, so their time limits overlap: two hung
    // probes at 5000 ms each cost about 5 s, not 10.
    for (const auto& provider : due) pending.push_back(startProbe(provider));
    std::vector<ProviderHealthStatus> statuses;
    statuses.reserve(pending.size());
    for (const auto& probe : pending) statuses.push_back(finishProbe(*probe));
    // Probes cut short by a cancel say nothing about the providers.
    if (CancelScope::currentIsCancelled()) return lastResults();

    std::lock_guard lock(mutex_);
    // Overwrites the probed entries only; providers that were not due keep their earlier result in
    // the returned map.
    for (auto& status : statuses) results_[status.providerId] = std::move(status);
    return results_;
}

std::shared_ptr<ProviderHealthService::PendingProbe> ProviderHealthService::startProbe(
    const std::shared_ptr<MarketDataProvider>& provider) const {
    auto pending = std::make_shared<PendingProbe>();
    pending->providerId = provider->id();
    pending->start = clock_.now();
    pending->deadline = std::chrono::steady_clock::now() + probeTimeout_;
    // A probe that outlasts the time-out is abandoned, not cancelled: the thread keeps the provider and
    // the shared state alive until it returns, and its late result is ignored.
    const Clock* clock = &clock_;
    // Captures no `this`, so an abandoned probe does not touch the service. The clock is held as a
    // raw pointer and must outlive the thread.
    std::thread([pending, provider, clock, token = CancelScope::current()] {
        const CancelScope scope(token);  // the caller's cancel reaches the probe's request
        std::optional<std::string> error;
        try {
            provider->probe();
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            // An exception leaving a thread function would terminate the process, so anything
            // thrown becomes an error text.
            error = "unknown error";
        }
        std::lock_guard lock(pending->mutex);
        // Stamped here rather than in finishProbe, so time the caller spends waiting for an
        // earlier probe does not add to this one's latency.
        if (!pending->finishedAt) pending->finishedAt = clock->now();
        pending->error = std::move(error);
        pending->finished = true;
        pending->done.notify_all();
    }).detach();
    return pending;
}

ProviderHealthStatus ProviderHealthService::finishProbe(PendingProbe& pending) const {
    ProviderHealthStatus status;
    status.providerId = pending.providerId;
    status.checkedAt = pending.start;
    {
        std::unique_lock lock(pending.mutex);
        // Woken in slices as well, so that a cancel of the caller's work ends the wait at once.
        const auto token = CancelScope::current();
        // Evaluated with the probe's lock held, and again after each wake-up, so a spurious
        // wake-up just leads to another slice.
        auto over = [&] { return pending.finished || (token && token->isCancelled()); };
        while (!over() && std::chrono::steady_clock::now() < pending.deadline)
            pending.done.wait_until(lock, std::min(pending.deadline, std::chrono::steady_clock::now() + kCancelSlice));
        // Checked under the lock after the wait, so a probe that finished right at the deadline
        // still counts as answered. A cancelled wait can also end unfinished; check then returns
        // the stored results instead.
        if (pending.finished) {
            status.reachable = !pending.error;
            status.error = pending.error;
        } else {
            status.error = "probe timed out after " + intText(probeTimeout_.count()) + " ms";
            pending.finishedAt = clock_.now();  // the late result must not move this
        }
        status.latency = std::chrono::microseconds(pending.finishedAt->difference(pending.start));
    }
    if (logger_) {
        const std::string head = "[数据源检测] " + status.providerId;
        const std::string latency = intText(status.latencyMs()) + "ms";
        if (status.reachable)
            logger_->info(head + " 可达 | 延迟=" + latency);
        else
            logger_->warning(head + " 不可达 | 延迟=" + latency + " | " + singleLineForLog(*status.error));
    }
    return status;
}

ProviderHealthService::Results ProviderHealthService::lastResults() const {
    std::lock_guard lock(mutex_);
    return results_;
}

std::optional<bool> ProviderHealthService::isReachable(const std::string& providerId) const {
    std::lock_guard lock(mutex_);
    auto it = results_.find(providerId);
    // Not probed is kept apart from unreachable, because callers may still want to try such a
    // provider.
    if (it == results_.end()) return std::nullopt;
    return it->second.reachable;
}

}  // namespace qv
