/*
 * Defines the quote table; one asset day may hold several quotes as long as their sources differ.
 */
#include "core/database/tables/quote_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(QuoteRecordsTable, QuoteRecord, QuoteRecordsCompanion, quote_records, QV_QUOTE_RECORDS,
                 .indexes = {{6, "quote_records_asset_day_source", true, {"asset_id", "day", "source"}}})
}  // namespace qv
