/*
 * Turns a change to a synced row into a stamped outbox event and a matching metadata entry. Single
 * changes run through record(), which takes a stamp, enqueues the event and then saves the
 * metadata under the event's id. Batches of activities are encoded first, then get a reserved run
 * of stamps, and are then written as two groups of rows. All database work uses the executor
 * passed in, so the clock state, events and metadata share the fate of the caller's transaction.
 */
#include "core/database/sync/sync_outbox_service.h"

#include "core/async/side_by_side.h"
#include "core/database/sync/sync_payloads.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/contribution_limit_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/ids/uuid.h"
#include "core/time/clock.h"

namespace qv::db {

SyncOutboxService::SyncOutboxService(AppDatabase& db) : SyncOutboxService(db, systemClock()) {}
// Stamps, metadata and outbox rows read the same clock, so one fake clock moves all of them in a
// test.
SyncOutboxService::SyncOutboxService(AppDatabase& db, const Clock& clock)
    : db_(db), state_(db, clock), meta_(clock), outbox_(db, clock) {}

void SyncOutboxService::record(Executor& ex, SyncEntity entity, const std::string& entityId, SyncOperation op,
                               const std::string& payload) const {
    // The stamp is encoded once so that the event and the metadata hold identical text. The
    // metadata comes last because it needs the id that enqueue returns.
    const std::string hlc = state_.nextLocalHlc(ex).encode();
    const std::string eventId = outbox_.enqueue(ex, entity, entityId, hlc, op, payload);
    meta_.save(ex, entity, entityId, eventId, hlc, wireName(op));
}

// Gives each listed row type a recorder that needs only the row, whose id serves as the entity id.
// The entry for activity defines recordActivity and sends SyncPayloads::activity(r) as the
// payload.
#define QV_RECORD_ROW(entity, Name, Row)                                                      \
    void SyncOutboxService::record##Name(Executor& ex, const Row& r) const {                  \
        record(ex, SyncEntity::entity, r.id, SyncOperation::upsert, SyncPayloads::entity(r)); \
    }
QV_PLAIN_SYNCED_ROWS(QV_RECORD_ROW)
#undef QV_RECORD_ROW

void SyncOutboxService::recordActivities(Executor& ex, const std::vector<ActivityRecord>& rows) const {
    std::vector<const ActivityRecord*> each;
    each.reserve(rows.size());
    for (const auto& r : rows) each.push_back(&r);
    recordActivitiesAt(ex, each);
}

void SyncOutboxService::recordActivitiesAt(Executor& ex, const std::vector<const ActivityRecord*>& rows) const {
    if (rows.empty()) return;
    recordEncodedActivities(ex, encodeActivities(rows));
}

std::vector<SyncOutboxService::EncodedEvent> SyncOutboxService::encodeActivities(
    const std::vector<const ActivityRecord*>& rows) {
    // Each event's id and payload are made beside the calling thread: encoding the rows cost as much as their
    // inserts.
    std::vector<EncodedEvent> events(rows.size());
    // events already has its full size, so the workers fill slots by index and nothing
    // reallocates; slot i belongs to rows[i] whatever the finishing order.
    fillSideBySide(rows.size(), 128, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) events[i] = {rows[i]->id, newUuidV4(), SyncPayloads::activity(*rows[i])};
    });
    return events;
}

void SyncOutboxService::recordEncodedActivities(Executor& ex, std::vector<EncodedEvent> events) const {
    // An empty batch must not touch the clock state: not even its row is created.
    if (events.empty()) return;
    // stamps[i] goes to events[i], so the clock order of a batch is its input order.
    const auto stamps = state_.reserveLocalHlcs(ex, static_cast<std::int64_t>(events.size()));
    // The events, then their metadata, several rows to a statement: no trigger reads one table while the
    // other is written, so the stored rows are those of writing each event's pair in turn. The rows are made
    // in that turn, so the clock is read in the same order.
    std::vector<SyncOutboxRecordsCompanion> eventRows;
    std::vector<SyncEntityMetaRecordsCompanion> metaRows;
    eventRows.reserve(events.size());
    metaRows.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EncodedEvent& e = events[i];
        const std::string hlc = stamps[i].encode();
        // Only the payload is moved: both ids are read again for the metadata row below.
        eventRows.push_back(
            outbox_.eventRow(e.eventId, SyncEntity::activity, e.entityId, hlc, SyncOperation::upsert, std::move(e.payload)));
        metaRows.push_back(meta_.metaRow(SyncEntity::activity, e.entityId, e.eventId, hlc, wireName(SyncOperation::upsert)));
    }
    ex.insertEach(eventRows);
    ex.upsertEach(metaRows);
}

void SyncOutboxService::recordHoldingsSnapshot(Executor& ex, const HoldingsSnapshotRecord& r,
                                               const std::vector<SnapshotPositionRecord>& positions,
                                               const std::vector<SnapshotBalanceRecord>& balances) const {
    record(ex, SyncEntity::holdingsSnapshot, r.id, SyncOperation::upsert,
           SyncPayloads::holdingsSnapshot(r, positions, balances));
}
void SyncOutboxService::recordAppPreference(Executor& ex, const std::string& key, const DateTime& updatedAt,
                                            const std::string& value) const {
    record(ex, SyncEntity::appPreference, key, SyncOperation::upsert,
           SyncPayloads::appPreference(key, updatedAt, value));
}
void SyncOutboxService::recordDelete(Executor& ex, SyncEntity entity, const std::string& entityId) const {
    // The payload is an empty object rather than empty text because SyncPayloads::read accepts
    // nothing but a JSON object.
    record(ex, entity, entityId, SyncOperation::remove, "{}");
}

}  // namespace qv::db
