/*
 * Defines the sync_tombstone_records table, whose primary key is entity and entity_id together,
 * with no further index.
 */
#include "core/database/tables/sync_tombstone_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(SyncTombstoneRecordsTable, SyncTombstoneRecord, SyncTombstoneRecordsCompanion, sync_tombstone_records,
                 QV_SYNC_TOMBSTONE_RECORDS, .primaryKey = {"entity", "entity_id"}, .indexes = {})
}  // namespace qv
