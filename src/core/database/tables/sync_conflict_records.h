#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// Remote events that the apply step skipped instead of applying.
#define QV_SYNC_CONFLICT_RECORDS(R, O) \
    R(Text, id)                        \
    R(Text, eventId)                   \
    R(Text, entity)                    \
    R(Text, entityId)                  \
    O(OptText, localPayload)           \
    O(OptText, remotePayload)          \
    R(Time, createdAt)                 \
    O(OptText, resolution)

QV_DB_TABLE(SyncConflictRecordsTable, SyncConflictRecord, SyncConflictRecordsCompanion, QV_SYNC_CONFLICT_RECORDS)

}  // namespace qv
