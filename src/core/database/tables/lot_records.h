/*
 * Declares the stored lots of each position, with original and remaining quantity side by side and
 * the cost basis in both account and base currency. Deleting the account or asset removes its
 * lots.
 */
#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// The lots of every position in the last projection; a cache, deleted and written again by each run.
#define QV_LOT_RECORDS(R, O)                            \
    R(Text, id)                                         \
    R(Text, accountId, ref("account_records", Cascade)) \
    R(Text, assetId, ref("asset_records", Cascade))     \
    O(OptText, openActivityId)                          \
    R(Dec, originalQuantity)                            \
    R(Dec, remainingQuantity)                           \
    R(Dec, costBasisAccount)                            \
    R(Dec, costBasisBase)                               \
    R(Text, currency)                                   \
    R(Time, acquiredAt)                                 \
    O(Dec, splitRatio, dflt("'1'"))                     \
    O(Int, sequence, dflt("0"))                         \
    R(Time, createdAt)                                  \
    R(Time, updatedAt)

// splitRatio takes the quoted default '1' because it is a decimal, while the integer sequence
// takes a bare 0. openActivityId may be null and has no reference to check it.
QV_DB_TABLE(LotRecordsTable, LotRecord, LotRecordsCompanion, QV_LOT_RECORDS)

}  // namespace qv
