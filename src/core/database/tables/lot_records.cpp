/*
 * Defines the lot table; many lots can share one account and asset, so their index is not unique.
 */
#include "core/database/tables/lot_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(LotRecordsTable, LotRecord, LotRecordsCompanion, lot_records, QV_LOT_RECORDS,
                 .indexes = {{10, "lot_records_account_asset", false, {"account_id", "asset_id"}}})
}  // namespace qv
