/*
 * Defines the daily valuation table from the header's column list, with two indexes spelled in the
 * snake_case column names.
 */
#include "core/database/tables/daily_account_valuation_records.h"

#include "core/database/table_impl.h"

namespace qv {
// Unique per account and date, so a day's value cannot be stored twice; the second index serves
// lookups by date alone, across accounts.
QV_DB_TABLE_IMPL(DailyAccountValuationRecordsTable, DailyAccountValuationRecord, DailyAccountValuationRecordsCompanion,
                 daily_account_valuation_records, QV_DAILY_ACCOUNT_VALUATION_RECORDS,
                 .indexes = {{8, "daily_account_valuation_account_date", true, {"account_id", "date"}},
                             {9, "daily_account_valuation_date", false, {"date"}}})
}  // namespace qv
