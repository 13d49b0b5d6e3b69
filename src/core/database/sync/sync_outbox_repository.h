#pragma once

#include "core/database/app_database.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/domain/sync/sync_entity.h"

#include <functional>
#include <string>
#include <vector>

namespace qv {
class Clock;
}

namespace qv::db {

// The outbox events: appended with each synced write, moved through their states by the sync engine.
class SyncOutboxRepository {
public:
    static constexpr int kBatchLimit = 200;

    explicit SyncOutboxRepository(AppDatabase& db);
    SyncOutboxRepository(AppDatabase& db, const Clock& clock);

    // A new "pending" event; its id.
    std::string enqueue(Executor& ex, SyncEntity entity, const std::string& entityId, const std::string& hlc,
                        SyncOperation op, const std::string& payload) const;
    // As enqueue, under an id the caller drew with newUuidV4 (a bulk write draws them off the database thread).
    void enqueueAs(Executor& ex, const std::string& id, SyncEntity entity, const std::string& entityId,
                   const std::string& hlc, SyncOperation op, const std::string& payload) const;
    // The row enqueueAs inserts, for a caller that inserts many at once.
    SyncOutboxRecordsCompanion eventRow(const std::string& id, SyncEntity entity, const std::string& entityId,
                                        const std::string& hlc, SyncOperation op, std::string payload) const;
    // Pending events whose next attempt is not in the future, oldest first (ties in insertion order), at most 200.
    std::vector<SyncOutboxRecord> due(Executor& ex) const;
    void markInflight(Executor& ex, const std::vector<std::string>& ids) const;
    void releaseInflight(Executor& ex, const std::vector<std::string>& ids) const;
    void markSent(Executor& ex, const std::vector<std::string>& ids) const;
    // The attempt count comes from the row as it was read, not from the stored one.
    void markRetry(Executor& ex, const SyncOutboxRecord& row, const std::string& error,
                   const DateTime& nextAttemptAt) const;
    void markDead(Executor& ex, const std::string& id, const std::string& error) const;
    void retryDead(Executor& ex, const std::string& id) const;
    void deleteById(Executor& ex, const std::string& id) const;
    void resetInflight(Executor& ex) const;
    void deleteSentBefore(Executor& ex, const DateTime& before) const;
    std::int64_t countByStatus(Executor& ex, SyncOutboxStatus status) const;
    WatchHandle watchCountByStatus(SyncOutboxStatus status, std::function<void(const std::int64_t&)> onData,
                                   std::function<void(const std::exception_ptr&)> onError = {}) const;
    // At most 200 events, oldest first.
    WatchHandle watchByStatus(SyncOutboxStatus status, std::function<void(const std::vector<SyncOutboxRecord>&)> onData,
                              std::function<void(const std::exception_ptr&)> onError = {}) const;

private:
    void setStatus(Executor& ex, const std::vector<std::string>& ids, const SyncOutboxRecordsCompanion& c) const;

    AppDatabase& db_;
    const Clock& clock_;
};

}  // namespace qv::db
