/*
 * Declares the single row of sync state. Every column but updatedAt may be null or has a default
 * or rowid marker, so the first row can be inserted with that time alone.
 */
#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// This device's one sync state row (id 1): identity, cursor, clock state, retry state.
#define QV_SYNC_STATE_RECORDS(R, O)        \
    O(Int, id, rowid())                    \
    O(OptText, workspaceId)                \
    O(OptText, deviceId)                   \
    O(Int, cursor, dflt("0"))              \
    O(Int, lastAckSeq, dflt("0"))          \
    O(OptTime, lastPushAt)                 \
    O(OptTime, lastPullAt)                 \
    O(Int, lastPhysical, dflt("0"))        \
    O(Int, lastCounter, dflt("0"))         \
    O(Int, consecutiveFailures, dflt("0")) \
    O(OptTime, nextRetryAt)                \
    O(OptText, lastError)                  \
    O(Int, rootKeyVersion, dflt("1"))      \
    O(Bool, enabled, dflt("0"))            \
    R(Time, updatedAt)

// The rowid form of the table macro goes with the integer id marked rowid(). A new row starts with
// sync disabled and its cursor and clock counters at 0.
QV_DB_ROWID_TABLE(SyncStateRecordsTable, SyncStateRecord, SyncStateRecordsCompanion, QV_SYNC_STATE_RECORDS)

}  // namespace qv
