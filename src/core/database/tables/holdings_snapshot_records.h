/*
 * Declares the head row of a holdings snapshot, one account on one date; its positions and
 * balances sit in other tables that reference its id.
 */
#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// Restrict makes the database refuse to delete an account that a snapshot still points at.
#define QV_HOLDINGS_SNAPSHOT_RECORDS(R, O)               \
    R(Text, id)                                          \
    R(Text, accountId, ref("account_records", Restrict)) \
    R(Time, snapshotDate)                                \
    O(Text, source, dflt("'manual'"))                    \
    R(Time, createdAt)                                   \
    O(OptTime, updatedAt)                                \
    O(OptTime, deletedAt)

QV_DB_TABLE(HoldingsSnapshotRecordsTable, HoldingsSnapshotRecord, HoldingsSnapshotRecordsCompanion,
            QV_HOLDINGS_SNAPSHOT_RECORDS)

}  // namespace qv
