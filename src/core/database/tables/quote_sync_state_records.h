#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// Per asset: the last quote sync, its source, the failures since and the last profile enrichment.
#define QV_QUOTE_SYNC_STATE_RECORDS(R, O)           \
    R(Text, assetId, ref("asset_records", Cascade)) \
    O(OptTime, positionClosedDate)                  \
    O(OptTime, lastSyncedAt)                        \
    O(Text, dataSource, dflt("''"))                 \
    O(Int, syncPriority, dflt("80"))                \
    O(Int, errorCount, dflt("0"))                   \
    O(OptText, lastError)                           \
    O(OptTime, profileEnrichedAt)                   \
    R(Time, createdAt)                              \
    R(Time, updatedAt)

QV_DB_TABLE(QuoteSyncStateRecordsTable, QuoteSyncStateRecord, QuoteSyncStateRecordsCompanion,
            QV_QUOTE_SYNC_STATE_RECORDS)

}  // namespace qv
