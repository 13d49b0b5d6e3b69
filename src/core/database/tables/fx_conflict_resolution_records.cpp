/*
 * Defines the table of resolved quote conflicts; the asset and day index is not unique, so one day
 * can be resolved more than once.
 */
#include "core/database/tables/fx_conflict_resolution_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(FxConflictResolutionRecordsTable, FxConflictResolutionRecord, FxConflictResolutionRecordsCompanion,
                 fx_conflict_resolution_records, QV_FX_CONFLICT_RESOLUTION_RECORDS,
                 .indexes = {{20, "fx_conflict_resolution_asset_day", false, {"asset_id", "day"}}})
}  // namespace qv
