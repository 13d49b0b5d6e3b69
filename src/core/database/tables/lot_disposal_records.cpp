/*
 * Defines the lot disposal table; the account and asset index is not unique, since one position
 * can have many disposals.
 */
#include "core/database/tables/lot_disposal_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(LotDisposalRecordsTable, LotDisposalRecord, LotDisposalRecordsCompanion, lot_disposal_records,
                 QV_LOT_DISPOSAL_RECORDS,
                 .indexes = {{11, "lot_disposal_records_account_asset", false, {"account_id", "asset_id"}}})
}  // namespace qv
