#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// Rows are edited in place and deleted softly (deleted_at set, the row kept), so the columns end
// with the edit stamps.
#define QV_PLATFORM_RECORDS(R, O)   \
    R(Text, id)                     \
    R(Text, name, len(1, 64))       \
    O(Text, kind, dflt("'broker'")) \
    O(OptText, website)             \
    O(OptText, logoKey)             \
    O(OptText, provider)            \
    O(Int, sortOrder, dflt("0"))    \
    O(Bool, isActive, dflt("1"))    \
    QV_DB_EDIT_STAMPS(R, O)

QV_DB_TABLE(PlatformRecordsTable, PlatformRecord, PlatformRecordsCompanion, QV_PLATFORM_RECORDS)

}  // namespace qv
