/*
 * Declares the money amounts of a holdings snapshot, one row each with its kind and currency.
 */
#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// Cascade acts when the snapshot row is really deleted; setting deleted_at on that row leaves its
// balances in place.
#define QV_SNAPSHOT_BALANCE_RECORDS(R, O)                          \
    R(Text, id)                                                    \
    R(Text, snapshotId, ref("holdings_snapshot_records", Cascade)) \
    R(Text, kind)                                                  \
    R(Text, currency)                                              \
    R(Dec, amount)                                                 \
    O(OptText, label)                                              \
    O(OptTime, updatedAt)

QV_DB_TABLE(SnapshotBalanceRecordsTable, SnapshotBalanceRecord, SnapshotBalanceRecordsCompanion,
            QV_SNAPSHOT_BALANCE_RECORDS)

}  // namespace qv
