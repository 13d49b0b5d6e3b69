#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// The last event, local or applied, that touched each synced row.
#define QV_SYNC_ENTITY_META_RECORDS(R, O) \
    R(Text, entity)                       \
    R(Text, entityId)                     \
    O(OptText, lastEventId)               \
    O(OptText, lastHlc)                   \
    O(OptText, lastOp)                    \
    O(OptInt, lastSeq)                    \
    R(Time, updatedAt)

QV_DB_TABLE(SyncEntityMetaRecordsTable, SyncEntityMetaRecord, SyncEntityMetaRecordsCompanion,
            QV_SYNC_ENTITY_META_RECORDS)

}  // namespace qv
