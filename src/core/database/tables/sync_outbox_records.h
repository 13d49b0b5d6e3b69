#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// Local change events waiting to be pushed, or sent and kept for a day.
#define QV_SYNC_OUTBOX_RECORDS(R, O)   \
    R(Text, id)                        \
    R(Text, entity)                    \
    R(Text, entityId)                  \
    R(Text, op)                        \
    R(Text, payload)                   \
    R(Text, hlc)                       \
    O(Int, keyVersion, dflt("1"))      \
    O(Text, status, dflt("'pending'")) \
    O(Int, attempts, dflt("0"))        \
    O(OptTime, nextAttemptAt)          \
    O(OptText, lastError)              \
    R(Time, createdAt)

QV_DB_TABLE(SyncOutboxRecordsTable, SyncOutboxRecord, SyncOutboxRecordsCompanion, QV_SYNC_OUTBOX_RECORDS)

}  // namespace qv
