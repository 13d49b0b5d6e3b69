/*
 * Defines the holdings snapshot table; the unique index leaves out deleted_at, so a row marked
 * deleted still holds its account and date.
 */
#include "core/database/tables/holdings_snapshot_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(HoldingsSnapshotRecordsTable, HoldingsSnapshotRecord, HoldingsSnapshotRecordsCompanion,
                 holdings_snapshot_records, QV_HOLDINGS_SNAPSHOT_RECORDS,
                 .indexes = {{13, "holdings_snapshot_account_date", true, {"account_id", "snapshot_date"}}})
}  // namespace qv
