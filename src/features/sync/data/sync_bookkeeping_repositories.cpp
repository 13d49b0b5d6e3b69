/*
 * Keeps the local records that sync needs beside the user's data: conflicts, tombstones, applied
 * event ids and snapshots. Except for watch, which subscribes through the database itself, the
 * methods that touch tables take the caller's db::Executor, so their writes join the caller's
 * database work. No repository caches rows. What they share is a pattern: fill a companion, stamp
 * it from the clock, then insert or upsert it. The clock is held by reference, so one passed in
 * must outlive the repository.
 */
#include "features/sync/data/sync_bookkeeping_repositories.h"

#include "core/database/app_database.h"
#include "core/database/tables/sync_applied_event_records.h"
#include "core/database/tables/sync_tombstone_records.h"
#include "core/time/clock.h"

namespace qv {

SyncConflictRepository::SyncConflictRepository(std::shared_ptr<db::AppDatabase> db)
    : SyncConflictRepository(std::move(db), systemClock()) {}
SyncConflictRepository::SyncConflictRepository(std::shared_ptr<db::AppDatabase> db, const Clock& clock)
    : db_(std::move(db)), clock_(clock) {}

db::WatchHandle SyncConflictRepository::watch(std::function<void(const std::vector<SyncConflictRecord>&)> onData,
                                              std::function<void(const std::exception_ptr&)> onError) const {
    // The table name in the list ties the watch to sync_conflict_records; a query that read a
    // second table would have to name that one too.
    return db_->watch<std::vector<SyncConflictRecord>>(
        [](db::Executor& ex) {
            return ex.selectRows<SyncConflictRecord>("ORDER BY created_at DESC LIMIT ?", {kWatchLimit});
        },
        {SyncConflictRecordsTable::info().name()}, std::move(onData), std::move(onError));
}

void SyncConflictRepository::recordSkipped(db::Executor& ex, SyncEntity entity, const std::string& entityId,
                                           const std::string& eventId,
                                           const std::optional<std::string>& remotePayload) const {
    // The first record of an event wins: a repeat returns here, so the stored payload and
    // created_at stay as they were. Without the check, a replayed event would reach the insert
    // with the same "cf_" id.
    if (ex.selectValue("SELECT 1 FROM sync_conflict_records WHERE event_id = ?", {eventId})) return;
    SyncConflictRecordsCompanion c;
    c.id = "cf_" + eventId;
    c.eventId = eventId;
    c.entity = std::string(wireName(entity));
    c.entityId = entityId;
    c.remotePayload = remotePayload;
    c.createdAt = clock_.nowUtc();
    ex.insert(c);
}

void SyncConflictRepository::dismiss(db::Executor& ex, const std::string& id) const {
    ex.deleteWhere<SyncConflictRecordsTable>("id = ?", {id});
}

SyncTombstoneRepository::SyncTombstoneRepository() : SyncTombstoneRepository(systemClock()) {}
SyncTombstoneRepository::SyncTombstoneRepository(const Clock& clock) : clock_(clock) {}

void SyncTombstoneRepository::record(db::Executor& ex, SyncEntity entity, const std::string& entityId,
                                     const std::string& hlc, std::optional<std::int64_t> seq) const {
    SyncTombstoneRecordsCompanion c;
    // Stored as wireName text. remove builds its filter with the same function, so the two must
    // change together or tombstones would no longer be found.
    c.entity = std::string(wireName(entity));
    c.entityId = entityId;
    c.deletedAt = clock_.nowUtc();
    c.hlc = hlc;
    c.seq = seq;
    ex.upsert(c);
}

void SyncTombstoneRepository::remove(db::Executor& ex, SyncEntity entity, const std::string& entityId) const {
    // Both columns are matched because an id alone does not say which entity it belongs to.
    ex.deleteWhere<SyncTombstoneRecordsTable>("entity = ? AND entity_id = ?",
                                              {std::string(wireName(entity)), entityId});
}

SyncAppliedEventRepository::SyncAppliedEventRepository() : SyncAppliedEventRepository(systemClock()) {}
SyncAppliedEventRepository::SyncAppliedEventRepository(const Clock& clock) : clock_(clock) {}

void SyncAppliedEventRepository::record(db::Executor& ex, const std::string& eventId,
                                        std::optional<std::int64_t> seq) const {
    ex.upsert(row(eventId, seq));
}

SyncAppliedEventRecordsCompanion SyncAppliedEventRepository::row(const std::string& eventId,
                                                                 std::optional<std::int64_t> seq) const {
    SyncAppliedEventRecordsCompanion c;
    c.eventId = eventId;
    c.seq = seq;
    // Stamped when the row is built, not when it is written, so a caller that collects rows first
    // stores the collecting time.
    c.appliedAt = clock_.nowUtc();
    return c;
}

bool SyncAppliedEventRepository::contains(db::Executor& ex, const std::string& eventId) const {
    // Selecting the constant 1 makes the answer depend on the row's presence alone, so an event
    // recorded without a seq still counts.
    return ex.selectValue("SELECT 1 FROM sync_applied_event_records WHERE event_id = ?", {eventId}).has_value();
}

SyncSnapshotRepository::SyncSnapshotRepository() : SyncSnapshotRepository(systemClock()) {}
SyncSnapshotRepository::SyncSnapshotRepository(const Clock& clock) : clock_(clock) {}

void SyncSnapshotRepository::save(db::Executor& ex, const std::string& checksum, const std::string& snapshotId,
                                  std::int64_t keyVersion, std::int64_t seq,
                                  std::optional<DateTime> downloadedAt) const {
    SyncSnapshotRecordsCompanion c;
    c.id = snapshotId;
    c.seq = seq;
    c.r2Key = std::optional<std::string>();
    c.checksum = checksum;
    c.keyVersion = keyVersion;
    c.downloadedAt = downloadedAt;
    c.createdAt = clock_.nowUtc();
    ex.upsert(c);
}

std::optional<SyncSnapshotRecord> SyncSnapshotRepository::latest(db::Executor& ex) const {
    // Ordered by seq and not by created_at: if seq 12 is saved first and seq 9 afterwards, 12 is
    // still returned. An empty table gives nullopt.
    return ex.selectOne<SyncSnapshotRecord>("ORDER BY seq DESC LIMIT 1");
}

}  // namespace qv
