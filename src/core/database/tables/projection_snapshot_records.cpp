/*
 * Defines the projection snapshot table; account_id is the primary key and already serves lookups
 * by account, so no index is listed.
 */
#include "core/database/tables/projection_snapshot_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(ProjectionSnapshotRecordsTable, ProjectionSnapshotRecord, ProjectionSnapshotRecordsCompanion,
                 projection_snapshot_records, QV_PROJECTION_SNAPSHOT_RECORDS, .primaryKey = {"account_id"},
                 .indexes = {})
}  // namespace qv
