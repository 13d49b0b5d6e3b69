#pragma once

#include "core/database/tables/sync_applied_event_records.h"
#include "core/database/tables/sync_conflict_records.h"
#include "core/database/tables/sync_snapshot_records.h"
#include "core/domain/sync/sync_entity.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;
namespace db {
class AppDatabase;
class Executor;
class WatchHandle;
}  // namespace db

// Conflicts recorded by sync apply: remote changes that lost to a newer local one or broke a constraint.
class SyncConflictRepository {
public:
    explicit SyncConflictRepository(std::shared_ptr<db::AppDatabase> db);
    SyncConflictRepository(std::shared_ptr<db::AppDatabase> db, const Clock& clock);

    static constexpr int kWatchLimit = 100;
    // The newest conflicts first, at most 100, again after every change of the table.
    db::WatchHandle watch(std::function<void(const std::vector<SyncConflictRecord>&)> onData,
                          std::function<void(const std::exception_ptr&)> onError = {}) const;
    // At most one row per event id: "cf_" + the event id.
    void recordSkipped(db::Executor& ex, SyncEntity entity, const std::string& entityId, const std::string& eventId,
                       const std::optional<std::string>& remotePayload) const;
    void dismiss(db::Executor& ex, const std::string& id) const;

private:
    std::shared_ptr<db::AppDatabase> db_;
    const Clock& clock_;
};

// What remote deletes left behind, per row.
class SyncTombstoneRepository {
public:
    SyncTombstoneRepository();
    explicit SyncTombstoneRepository(const Clock& clock);
    void record(db::Executor& ex, SyncEntity entity, const std::string& entityId, const std::string& hlc,
                std::optional<std::int64_t> seq) const;
    void remove(db::Executor& ex, SyncEntity entity, const std::string& entityId) const;

private:
    const Clock& clock_;
};

// The ids of remote events already applied (or skipped for good).
class SyncAppliedEventRepository {
public:
    SyncAppliedEventRepository();
    explicit SyncAppliedEventRepository(const Clock& clock);
    void record(db::Executor& ex, const std::string& eventId, std::optional<std::int64_t> seq) const;
    // The row record upserts, for a caller that upserts many at once.
    SyncAppliedEventRecordsCompanion row(const std::string& eventId, std::optional<std::int64_t> seq) const;
    bool contains(db::Executor& ex, const std::string& eventId) const;

private:
    const Clock& clock_;
};

// Snapshots this device uploaded or restored.
class SyncSnapshotRepository {
public:
    SyncSnapshotRepository();
    explicit SyncSnapshotRepository(const Clock& clock);
    // One row per snapshot id; saving an id again rewrites its row.
    void save(db::Executor& ex, const std::string& checksum, const std::string& snapshotId, std::int64_t keyVersion,
              std::int64_t seq, std::optional<DateTime> downloadedAt = std::nullopt) const;
    // The row with the highest seq.
    std::optional<SyncSnapshotRecord> latest(db::Executor& ex) const;

private:
    const Clock& clock_;
};

}  // namespace qv
