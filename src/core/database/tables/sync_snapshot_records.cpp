/*
 * Defines the sync snapshot table; seq is indexed but not unique, so two rows may share one.
 */
#include "core/database/tables/sync_snapshot_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(SyncSnapshotRecordsTable, SyncSnapshotRecord, SyncSnapshotRecordsCompanion, sync_snapshot_records,
                 QV_SYNC_SNAPSHOT_RECORDS, .indexes = {{27, "sync_snapshot_seq", false, {"seq"}}})
}  // namespace qv
