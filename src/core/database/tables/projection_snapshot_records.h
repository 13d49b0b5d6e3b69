#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// One row of daily account snapshots per account; may outlive its account until the next full run.
#define QV_PROJECTION_SNAPSHOT_RECORDS(R, O) \
    R(Text, accountId)                       \
    R(Text, payloadJson)                     \
    R(Time, updatedAt)

QV_DB_TABLE(ProjectionSnapshotRecordsTable, ProjectionSnapshotRecord, ProjectionSnapshotRecordsCompanion,
            QV_PROJECTION_SNAPSHOT_RECORDS)

}  // namespace qv
