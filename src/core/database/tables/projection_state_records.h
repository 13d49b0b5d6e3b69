#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// Projection invalidation markers by scope, the per-account activity issues and the one cached
// projection (scope "@cache"). Markers are written by triggers and raw SQL only.
#define QV_PROJECTION_STATE_RECORDS(R, O) \
    R(Text, scope)                        \
    O(OptTime, dirtyFrom)                 \
    O(Int, version, dflt("0"))            \
    O(Int, failedVersion, dflt("0"))      \
    O(OptText, activityIssues)            \
    O(OptText, lastError)                 \
    O(OptText, snapshotJson)              \
    O(OptText, fingerprint)               \
    R(Time, updatedAt)

QV_DB_TABLE(ProjectionStateRecordsTable, ProjectionStateRecord, ProjectionStateRecordsCompanion,
            QV_PROJECTION_STATE_RECORDS)

}  // namespace qv
