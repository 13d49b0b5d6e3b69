/*
 * Defines the quote conflict table; its index is not unique, so one asset day may hold several
 * source pairs.
 */
#include "core/database/tables/fx_conflict_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(FxConflictRecordsTable, FxConflictRecord, FxConflictRecordsCompanion, fx_conflict_records,
                 QV_FX_CONFLICT_RECORDS, .indexes = {{19, "fx_conflict_asset_day", false, {"asset_id", "day"}}})
}  // namespace qv
