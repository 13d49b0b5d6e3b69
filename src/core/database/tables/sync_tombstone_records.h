#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// Synced rows that an applied remote delete removed here.
#define QV_SYNC_TOMBSTONE_RECORDS(R, O) \
    R(Text, entity)                     \
    R(Text, entityId)                   \
    R(Time, deletedAt)                  \
    R(Text, hlc)                        \
    O(OptInt, seq)

QV_DB_TABLE(SyncTombstoneRecordsTable, SyncTombstoneRecord, SyncTombstoneRecordsCompanion, QV_SYNC_TOMBSTONE_RECORDS)

}  // namespace qv
