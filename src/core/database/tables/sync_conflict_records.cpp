/*
 * Defines the sync conflict table; the entity index is not unique, so one synced row may gather
 * several conflicts.
 */
#include "core/database/tables/sync_conflict_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(SyncConflictRecordsTable, SyncConflictRecord, SyncConflictRecordsCompanion, sync_conflict_records,
                 QV_SYNC_CONFLICT_RECORDS, .indexes = {{25, "sync_conflict_entity", false, {"entity", "entity_id"}}})
}  // namespace qv
