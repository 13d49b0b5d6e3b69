/*
 * Stands in for a sync gateway in tests of code that asks for the cursor and the status. Each of
 * these two calls counts itself, then either throws a network error when its flag is set or
 * returns the summary last stored. The other requests throw std::logic_error, which keeps an
 * unexpected call apart from a simulated network failure.
 */
#pragma once

// A sync gateway whose cloud numbers the test sets and counts; the sync requests themselves are not served.
#include "features/sync/data/sync_gateway.h"
#include "features/sync/data/sync_gateway_exception.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::testing {

class FakeSyncGateway final : public SyncGateway {
public:
    // Atomic, so that a test can read the counts and flip the flags while another thread is
    // calling; mutex_ covers only the summaries.
    std::atomic<int> cursorRequests{0};
    std::atomic<int> statusRequests{0};
    std::atomic<bool> cursorFails{false};
    std::atomic<bool> statusFails{false};

    void setCursor(SyncCursorSummary c) {
        std::lock_guard lock(mutex_);
        cursor_ = c;
    }
    void setStatus(SyncStatusSummary s) {
        std::lock_guard lock(mutex_);
        status_ = s;
    }

    SyncCursorSummary cursor() override {
        // Counted before the failure check, so failed requests are included.
        ++cursorRequests;
        if (cursorFails) throw SyncGatewayException("network_error", "Network connection failed.");
        std::lock_guard lock(mutex_);
        return cursor_;
    }
    SyncStatusSummary status() override {
        ++statusRequests;
        if (statusFails) throw SyncGatewayException("network_error", "Network connection failed.");
        std::lock_guard lock(mutex_);
        return status_;
    }
    SyncPullPage pull(const std::string&, bool, int) override { throw std::logic_error("pull is not served"); }
    SyncPushResult push(const std::string&, const std::string&, const std::vector<SyncEventEnvelope>&) override {
        throw std::logic_error("push is not served");
    }
    std::int64_t ack(std::int64_t) override { throw std::logic_error("ack is not served"); }
    void registerKey(const std::string&) override { throw std::logic_error("registerKey is not served"); }

private:
    std::mutex mutex_;
    SyncCursorSummary cursor_;
    SyncStatusSummary status_;
};

}  // namespace qv::testing
