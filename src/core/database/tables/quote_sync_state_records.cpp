/*
 * Defines the quote sync state table with one row per asset; asset_id is the primary key and also
 * has a named unique index.
 */
#include "core/database/tables/quote_sync_state_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(QuoteSyncStateRecordsTable, QuoteSyncStateRecord, QuoteSyncStateRecordsCompanion,
                 quote_sync_state_records, QV_QUOTE_SYNC_STATE_RECORDS, .primaryKey = {"asset_id"},
                 .indexes = {{7, "quote_sync_state_asset", true, {"asset_id"}}})
}  // namespace qv
