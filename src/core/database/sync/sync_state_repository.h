#pragma once

#include "core/database/tables/sync_state_records.h"
#include "core/domain/sync/hlc.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {
class Clock;
}

namespace qv::db {

class Executor;

// The single sync-state row (id 1): this device's id, the persisted hybrid-logical clock and the cursor,
// times and retry state of the sync engine. Every operation runs on the caller's executor, so a clock
// reservation commits or rolls back with the write it stamps.
class SyncStateRepository {
public:
    SyncStateRepository();
    explicit SyncStateRepository(const Clock& clock);

    std::optional<SyncStateRecord> get(Executor& ex) const;
    // The row, created with its defaults when missing.
    SyncStateRecord ensure(Executor& ex) const;
    // The stored device id, trimmed; a new "dev_" + UUID when there is none.
    std::string ensureDeviceId(Executor& ex) const;
    Hlc nextHlc(Executor& ex, const std::string& node) const;
    Hlc nextLocalHlc(Executor& ex) const;
    // `count` consecutive local values in one write of the clock state; none for a count below 1.
    std::vector<Hlc> reserveLocalHlcs(Executor& ex, std::int64_t count) const;
    void observeRemote(Executor& ex, const Hlc& remote) const;
    void setIdentity(Executor& ex, const std::string& deviceId, const std::string& workspaceId) const;
    void setEnabled(Executor& ex, bool enabled) const;
    void updateCursor(Executor& ex, std::int64_t lastAckSeq, std::int64_t cursor) const;
    void recordPullSuccess(Executor& ex, std::int64_t cursor) const;
    void recordPushSuccess(Executor& ex, std::int64_t cursor) const;
    void recordFailure(Executor& ex, const std::string& message,
                       std::optional<std::int64_t> consecutiveFailures = std::nullopt,
                       std::optional<DateTime> nextRetryAt = std::nullopt) const;
    void clear(Executor& ex) const;

private:
    // Ensures the row, then sets the present members and updated_at = now.
    void write(Executor& ex, SyncStateRecordsCompanion c) const;
    std::int64_t nowMillis() const;

    const Clock& clock_;
};

}  // namespace qv::db
