/*
 * Declares the assets held in a holdings snapshot, one row per position. Quantity and currency are
 * required, but price, market value and cost basis may be null, so readers must handle a position
 * without a value.
 */
#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// Deleting either the snapshot row or the asset removes the position.
#define QV_SNAPSHOT_POSITION_RECORDS(R, O)                         \
    R(Text, id)                                                    \
    R(Text, snapshotId, ref("holdings_snapshot_records", Cascade)) \
    R(Text, assetId, ref("asset_records", Cascade))                \
    R(Dec, quantity)                                               \
    O(OptDec, price)                                               \
    R(Text, currency)                                              \
    O(OptDec, marketValue)                                         \
    O(OptDec, costBasis)                                           \
    O(OptTime, updatedAt)

QV_DB_TABLE(SnapshotPositionRecordsTable, SnapshotPositionRecord, SnapshotPositionRecordsCompanion,
            QV_SNAPSHOT_POSITION_RECORDS)

}  // namespace qv
