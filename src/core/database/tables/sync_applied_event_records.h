#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// Remote events already processed, so that a second delivery is passed over.
#define QV_SYNC_APPLIED_EVENT_RECORDS(R, O) \
    R(Text, eventId)                        \
    O(OptInt, seq)                          \
    R(Time, appliedAt)

QV_DB_TABLE(SyncAppliedEventRecordsTable, SyncAppliedEventRecord, SyncAppliedEventRecordsCompanion,
            QV_SYNC_APPLIED_EVENT_RECORDS)

}  // namespace qv
