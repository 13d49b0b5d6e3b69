/*
 * Stores outbox events and moves them between pending, inflight, sent and dead by updating the
 * status together with the columns that depend on it. A sender reads due, calls markInflight, then
 * reports the outcome with markSent, markRetry or markDead. These methods run on the caller's
 * executor, so the caller decides which changes share a transaction; the watches use the database
 * held here instead. Updates by id do not check the present status, so keeping to a sensible order
 * is up to the caller.
 */
#include "core/database/sync/sync_outbox_repository.h"

#include "core/database/in_chunks.h"
#include "core/database/value_codec.h"
#include "core/ids/uuid.h"
#include "core/time/clock.h"

namespace qv::db {

namespace {

// created_at alone can tie, so rowid settles the order. The 200 repeats kBatchLimit by hand;
// change both together.
const std::string kOrder = " ORDER BY created_at ASC, rowid ASC LIMIT 200";

std::string status(SyncOutboxStatus s) {
    return std::string(wireName(s));
}

// Shared by countByStatus and its watch, so both count alike; no matching rows gives 0.
std::int64_t count(Executor& ex, SyncOutboxStatus s) {
    const auto v = ex.selectValue("SELECT COUNT(*) FROM sync_outbox_records WHERE status = ?", {status(s)});
    return v && !v->isNull() ? v->toInt() : 0;
}

}  // namespace

SyncOutboxRepository::SyncOutboxRepository(AppDatabase& db) : SyncOutboxRepository(db, systemClock()) {}
// Both are held by reference and must outlive the repository.
SyncOutboxRepository::SyncOutboxRepository(AppDatabase& db, const Clock& clock) : db_(db), clock_(clock) {}

std::string SyncOutboxRepository::enqueue(Executor& ex, SyncEntity entity, const std::string& entityId,
                                          const std::string& hlc, SyncOperation op, const std::string& payload) const {
    std::string id = newUuidV4();
    // Single and bulk inserts both end in eventRow, so their rows are filled in alike.
    enqueueAs(ex, id, entity, entityId, hlc, op, payload);
    return id;
}

void SyncOutboxRepository::enqueueAs(Executor& ex, const std::string& id, SyncEntity entity,
                                     const std::string& entityId, const std::string& hlc, SyncOperation op,
                                     const std::string& payload) const {
    ex.insert(eventRow(id, entity, entityId, hlc, op, payload));
}

SyncOutboxRecordsCompanion SyncOutboxRepository::eventRow(const std::string& id, SyncEntity entity,
                                                          const std::string& entityId, const std::string& hlc,
                                                          SyncOperation op, std::string payload) const {
    // The current time becomes created_at, which orders the lists and is what deleteSentBefore
    // measures.
    SyncOutboxRecordsCompanion c = SyncOutboxRecordsCompanion::insert(
        id, std::string(wireName(entity)), entityId, std::string(wireName(op)), std::string(), hlc, clock_.nowUtc());
    c.payload = std::move(payload);  // large: moved, not copied
    c.keyVersion = std::int64_t{1};
    return c;
}

std::vector<SyncOutboxRecord> SyncOutboxRepository::due(Executor& ex) const {
    // NULL means due at once and needs its own test, since NULL <= ? is never true in SQL. Reading
    // claims nothing: until markInflight runs, another call returns the same events.
    return ex.selectRows<SyncOutboxRecord>(
        "WHERE status = 'pending' AND (next_attempt_at IS NULL OR next_attempt_at <= ?)" + kOrder,
        {codec::toSql(clock_.nowUtc())});
}

void SyncOutboxRepository::setStatus(Executor& ex, const std::vector<std::string>& ids,
                                     const SyncOutboxRecordsCompanion& c) const {
    // SQLite limits the bound parameters of a statement, so a long id list takes several updates.
    // They are atomic together only within a transaction of the caller.
    forEachInChunk(ids, [&](const std::string& placeholders, const SqlArgs& args) {
        ex.update(c, "id IN (" + placeholders + ")", args);
    });
}

void SyncOutboxRepository::markInflight(Executor& ex, const std::vector<std::string>& ids) const {
    // Only the status is written; leaving pending is what hides the events from due.
    SyncOutboxRecordsCompanion c;
    c.status = status(SyncOutboxStatus::inflight);
    setStatus(ex, ids, c);
}

void SyncOutboxRepository::releaseInflight(Executor& ex, const std::vector<std::string>& ids) const {
    SyncOutboxRecordsCompanion c;
    c.status = status(SyncOutboxStatus::pending);
    // The events become due at once, and attempts stays as it was, so a release does not count as
    // a failed try.
    c.nextAttemptAt = std::nullopt;
    setStatus(ex, ids, c);
}

void SyncOutboxRepository::markSent(Executor& ex, const std::vector<std::string>& ids) const {
    SyncOutboxRecordsCompanion c;
    // The row itself stays until deleteSentBefore or deleteById removes it.
    c.status = status(SyncOutboxStatus::sent);
    c.nextAttemptAt = std::nullopt;
    c.lastError = std::nullopt;
    setStatus(ex, ids, c);
}

void SyncOutboxRepository::markRetry(Executor& ex, const SyncOutboxRecord& row, const std::string& error,
                                     const DateTime& nextAttemptAt) const {
    SyncOutboxRecordsCompanion c;
    c.status = status(SyncOutboxStatus::pending);
    // A record read with 2 attempts stores 3; calling again with that same record stores 3 again,
    // so pass a freshly read one.
    c.attempts = row.attempts + 1;
    c.nextAttemptAt = nextAttemptAt;
    c.lastError = error;
    ex.update(c, "id = ?", {row.id});
}

void SyncOutboxRepository::markDead(Executor& ex, const std::string& id, const std::string& error) const {
    SyncOutboxRecordsCompanion c;
    // Takes the event out of due while keeping its attempts and the error for display or a later
    // retryDead.
    c.status = status(SyncOutboxStatus::dead);
    c.nextAttemptAt = std::nullopt;
    c.lastError = error;
    ex.update(c, "id = ?", {id});
}

void SyncOutboxRepository::retryDead(Executor& ex, const std::string& id) const {
    SyncOutboxRecordsCompanion c;
    c.status = status(SyncOutboxStatus::pending);
    // The count starts over and the wait is cleared, so the event is due at once like a new one.
    c.attempts = std::int64_t{0};
    c.nextAttemptAt = std::nullopt;
    c.lastError = std::nullopt;
    ex.update(c, "id = ?", {id});
}

void SyncOutboxRepository::deleteById(Executor& ex, const std::string& id) const {
    ex.deleteWhere<SyncOutboxRecordsTable>("id = ?", {id});
}

void SyncOutboxRepository::resetInflight(Executor& ex) const {
    SyncOutboxRecordsCompanion c;
    c.status = status(SyncOutboxStatus::pending);
    // Takes in every inflight event, unlike releaseInflight, and leaves next_attempt_at alone. Run
    // it only when no batch is being sent, or due would hand out events that are still on their
    // way.
    ex.update(c, "status = 'inflight'");
}

void SyncOutboxRepository::deleteSentBefore(Executor& ex, const DateTime& before) const {
    // Age counts from creation, not from sending: an old event sent a moment ago goes too. One
    // created exactly at the limit stays.
    ex.deleteWhere<SyncOutboxRecordsTable>("status = 'sent' AND created_at < ?", {codec::toSql(before)});
}

std::int64_t SyncOutboxRepository::countByStatus(Executor& ex, SyncOutboxStatus s) const {
    return count(ex, s);
}

WatchHandle SyncOutboxRepository::watchCountByStatus(SyncOutboxStatus s,
                                                     std::function<void(const std::int64_t&)> onData,
                                                     std::function<void(const std::exception_ptr&)> onError) const {
    // The query holds its own copy of the status, not this repository, because it runs after this
    // call returns.
    return db_.watch<std::int64_t>([s](Executor& ex) { return count(ex, s); }, {SyncOutboxRecordsTable::info().name()},
                                   std::move(onData), std::move(onError));
}

WatchHandle SyncOutboxRepository::watchByStatus(SyncOutboxStatus s,
                                                std::function<void(const std::vector<SyncOutboxRecord>&)> onData,
                                                std::function<void(const std::exception_ptr&)> onError) const {
    // The status text is made once here and moves into the query, which applies the same order and
    // limit as due.
    return db_.watch<std::vector<SyncOutboxRecord>>(
        [st = status(s)](Executor& ex) { return ex.selectRows<SyncOutboxRecord>("WHERE status = ?" + kOrder, {st}); },
        {SyncOutboxRecordsTable::info().name()}, std::move(onData), std::move(onError));
}

}  // namespace qv::db
