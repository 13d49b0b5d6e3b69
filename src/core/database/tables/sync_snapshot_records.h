/*
 * Declares the local list of sync snapshots, each with its sequence number, checksum and key
 * version.
 */
#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// Encrypted snapshots this device uploaded or restored.
#define QV_SYNC_SNAPSHOT_RECORDS(R, O) \
    R(Text, id)                        \
    R(Int, seq)                        \
    O(OptText, r2Key)                  \
    R(Text, checksum)                  \
    O(Int, keyVersion, dflt("1"))      \
    O(OptTime, downloadedAt)           \
    R(Time, createdAt)

// r2Key and downloadedAt may be null, so a row can be stored before either is known.
QV_DB_TABLE(SyncSnapshotRecordsTable, SyncSnapshotRecord, SyncSnapshotRecordsCompanion, QV_SYNC_SNAPSHOT_RECORDS)

}  // namespace qv
