/*
 * Defines the keyframe table, keyed by account and date in place of an id, so an account has at
 * most one keyframe per date.
 */
#include "core/database/tables/projection_keyframe_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(ProjectionKeyframeRecordsTable, ProjectionKeyframeRecord, ProjectionKeyframeRecordsCompanion,
                 projection_keyframe_records, QV_PROJECTION_KEYFRAME_RECORDS, .primaryKey = {"account_id", "date"},
                 .indexes = {{12, "projection_keyframe_account_date", true, {"account_id", "date"}}})
}  // namespace qv
