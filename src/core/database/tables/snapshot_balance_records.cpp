/*
 * Defines the snapshot balance table, indexed by snapshot_id so that a snapshot's balances are
 * found without scanning the whole table.
 */
#include "core/database/tables/snapshot_balance_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(SnapshotBalanceRecordsTable, SnapshotBalanceRecord, SnapshotBalanceRecordsCompanion,
                 snapshot_balance_records, QV_SNAPSHOT_BALANCE_RECORDS,
                 .indexes = {{15, "snapshot_balance_snapshot", false, {"snapshot_id"}}})
}  // namespace qv
