/*
 * Keeps one row per synced entity and id, describing the event last saved for it. save builds the
 * row with metaRow and upserts it on the caller's executor, so it shares the caller's transaction,
 * and get finds it again by the same key. Nothing here compares hlc values: a later save wins even
 * with an older hlc, so callers must decide beforehand whether an event applies.
 */
#include "core/database/sync/sync_entity_meta_repository.h"

#include "core/database/executor.h"
#include "core/time/clock.h"

namespace qv::db {

SyncEntityMetaRepository::SyncEntityMetaRepository() : SyncEntityMetaRepository(systemClock()) {}
// Only a reference is kept, so the clock must outlive the repository.
SyncEntityMetaRepository::SyncEntityMetaRepository(const Clock& clock) : clock_(clock) {}

void SyncEntityMetaRepository::save(Executor& ex, SyncEntity entity, const std::string& entityId,
                                    const std::string& eventId, const std::string& hlc, std::string_view op,
                                    std::optional<std::int64_t> seq) const {
    ex.upsert(metaRow(entity, entityId, eventId, hlc, op, seq));
}

SyncEntityMetaRecordsCompanion SyncEntityMetaRepository::metaRow(SyncEntity entity, const std::string& entityId,
                                                                 const std::string& eventId, const std::string& hlc,
                                                                 std::string_view op,
                                                                 std::optional<std::int64_t> seq) const {
    SyncEntityMetaRecordsCompanion c;
    c.entity = std::string(wireName(entity));
    c.entityId = entityId;
    c.lastEventId = eventId;
    c.lastHlc = hlc;
    c.lastOp = std::string(op);
    c.lastSeq = seq;  // absent is NULL, so a replaced row keeps no old sequence
    // The time this row was built, not the time of the event, which lastHlc carries.
    c.updatedAt = clock_.nowUtc();
    return c;
}

std::optional<SyncEntityMetaRecord> SyncEntityMetaRepository::get(Executor& ex, SyncEntity entity,
                                                                  const std::string& entityId) const {
    // The entity is bound by its wire name, the form metaRow stores.
    return ex.selectOne<SyncEntityMetaRecord>("WHERE entity = ? AND entity_id = ?",
                                              {std::string(wireName(entity)), entityId});
}

}  // namespace qv::db
