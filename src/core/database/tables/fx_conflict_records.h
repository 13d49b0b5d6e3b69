#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// Asset days on which stored quotes of different sources disagree on the close; rebuilt whole.
#define QV_FX_CONFLICT_RECORDS(R, O)                \
    R(Text, id)                                     \
    R(Text, assetId, ref("asset_records", Cascade)) \
    R(Time, day)                                    \
    R(Text, sourceA)                                \
    R(Text, sourceB)                                \
    R(Dec, rateA)                                   \
    R(Dec, rateB)                                   \
    R(Time, createdAt)

QV_DB_TABLE(FxConflictRecordsTable, FxConflictRecord, FxConflictRecordsCompanion, QV_FX_CONFLICT_RECORDS)

}  // namespace qv
