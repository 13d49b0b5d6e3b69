/*
 * Defines the sync state table, which lists no index because it holds one row.
 */
#include "core/database/tables/sync_state_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(SyncStateRecordsTable, SyncStateRecord, SyncStateRecordsCompanion, sync_state_records,
                 QV_SYNC_STATE_RECORDS, .indexes = {})
}  // namespace qv
