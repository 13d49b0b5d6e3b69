#pragma once

#include "core/database/tables/sync_state_records.h"
#include "core/domain/sync/hlc.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {
class Clock;
}

namespace qv::db {

class AppDatabase;
class Executor;
class WatchHandle;

// The single sync-state row (id 1): this device's id, the persisted hybrid-logical clock and the cursor,
// times and retry state of the sync engine. Every operation runs on the caller's executor, so a clock
// reservation commits or rolls back with the write it stamps.
class SyncStateRepository {
public:
    explicit SyncStateRepository(AppDatabase& db);
    SyncStateRepository(AppDatabase& db, const Clock& clock);

    std::optional<SyncStateRecord> get(Executor& ex) const;
    // The row now and after every write of the table; never creates it.
    WatchHandle watch(std::function<void(const std::optional<SyncStateRecord>&)> onData,
                      std::function<void(const std::exception_ptr&)> onError = {}) const;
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
    // Stores the first-sync time of the current workspace once; without a row or a workspace nothing.
    void markFirstSync(Executor& ex, const DateTime& at) const;
    // The first-sync time of the current workspace in UTC; none when unset or unreadable.
    std::optional<DateTime> firstSyncAt(Executor& ex) const;
    void clear(Executor& ex) const;

private:
    // Ensures the row, then sets the present members and updated_at = now.
    void write(Executor& ex, SyncStateRecordsCompanion c) const;
    std::int64_t nowMillis() const;
    // "sync_first_sync_at." + the workspace id of the stored row; none without a row or workspace.
    std::optional<std::string> firstSyncKey(Executor& ex) const;

    AppDatabase& db_;
    const Clock& clock_;
};

}  // namespace qv::db
