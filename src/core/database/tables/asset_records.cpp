/*
 * Defines the functions of the asset table's types and its unique index.
 */
#include "core/database/tables/asset_records.h"

#include "core/database/table_impl.h"

namespace qv {
// One symbol may appear once per quote currency, so the same symbol in USD and in EUR makes two
// rows.
QV_DB_TABLE_IMPL(AssetRecordsTable, AssetRecord, AssetRecordsCompanion, asset_records, QV_ASSET_RECORDS,
                 .indexes = {{3, "asset_records_symbol", true, {"symbol", "quote_currency"}}})
}  // namespace qv
