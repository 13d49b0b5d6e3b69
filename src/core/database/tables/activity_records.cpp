/*
 * Defines the functions of the activity table's types and its two indexes.
 */
#include "core/database/tables/activity_records.h"

#include "core/database/table_impl.h"

namespace qv {
// The date comes second in both, so the entries of one account or one asset lie together in date
// order.
QV_DB_TABLE_IMPL(ActivityRecordsTable, ActivityRecord, ActivityRecordsCompanion, activity_records, QV_ACTIVITY_RECORDS,
                 .indexes = {{4, "activity_records_account_date", false, {"account_id", "activity_date"}},
                             {5, "activity_records_asset_date", false, {"asset_id", "activity_date"}}})
}  // namespace qv
