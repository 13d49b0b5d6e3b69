/*
 * Defines the snapshot position table; the index on snapshot_id is not unique, as one snapshot can
 * hold many positions.
 */
#include "core/database/tables/snapshot_position_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(SnapshotPositionRecordsTable, SnapshotPositionRecord, SnapshotPositionRecordsCompanion,
                 snapshot_position_records, QV_SNAPSHOT_POSITION_RECORDS,
                 .indexes = {{14, "snapshot_position_snapshot", false, {"snapshot_id"}}})
}  // namespace qv
