/*
 * Defines the widget_target_records table and one index over logical_id, subject_key and
 * target_key, which helps lookups that fix a leading part.
 */
#include "core/database/tables/widget_target_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(WidgetTargetRecordsTable, WidgetTargetRecord, WidgetTargetRecordsCompanion, widget_target_records,
                 QV_WIDGET_TARGET_RECORDS,
                 .indexes = {
                     {32, "widget_target_logical_subject_key", true, {"logical_id", "subject_key", "target_key"}}})
}  // namespace qv
