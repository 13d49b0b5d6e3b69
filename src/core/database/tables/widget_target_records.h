#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// Rows are edited in place and deleted softly (deleted_at set, the row kept), so the columns end
// with the edit stamps.
#define QV_WIDGET_TARGET_RECORDS(R, O) \
    R(Text, id)                        \
    R(Text, logicalId, len(1, 128))    \
    O(Text, subjectKey, dflt("''"))    \
    R(Text, targetKey, len(1, 64))     \
    R(Dec, targetValue)                \
    O(OptText, currency)               \
    O(OptText, valueKind)              \
    QV_DB_EDIT_STAMPS(R, O)

QV_DB_TABLE(WidgetTargetRecordsTable, WidgetTargetRecord, WidgetTargetRecordsCompanion, QV_WIDGET_TARGET_RECORDS)

}  // namespace qv
