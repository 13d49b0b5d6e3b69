/*
 * Declares the record of closed lot quantities. A disposal is deleted with its account or asset
 * (Cascade), but deleting its lot only clears lotId (SetNull), so realized results survive when
 * the lots are deleted and written again.
 */
#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// Quantities taken out of lots by sells and other closing events, with their realized results.
#define QV_LOT_DISPOSAL_RECORDS(R, O)                   \
    R(Text, id)                                         \
    O(OptText, lotId, ref("lot_records", SetNull))      \
    R(Text, accountId, ref("account_records", Cascade)) \
    R(Text, assetId, ref("asset_records", Cascade))     \
    O(OptText, closeActivityId)                         \
    R(Dec, quantity)                                    \
    R(Dec, proceeds)                                    \
    R(Dec, costBasis)                                   \
    R(Dec, realized)                                    \
    R(Dec, realizedBase)                                \
    R(Time, disposedAt)                                 \
    O(Text, method, dflt("'fifo'"))                     \
    R(Time, createdAt)

// closeActivityId has no reference, so the database does not check that the activity exists. An
// omitted method is stored as 'fifo'.
QV_DB_TABLE(LotDisposalRecordsTable, LotDisposalRecord, LotDisposalRecordsCompanion, QV_LOT_DISPOSAL_RECORDS)

}  // namespace qv
