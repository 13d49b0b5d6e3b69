#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// Rows are edited in place and deleted softly (deleted_at set, the row kept), so the columns end
// with the edit stamps.
#define QV_TAXONOMY_RECORDS(R, O) \
    R(Text, id)                   \
    R(Text, name, len(1, 64))     \
    R(Text, kind)                 \
    O(OptText, scope)             \
    O(Bool, isSystem, dflt("0"))  \
    O(Int, sortOrder, dflt("0"))  \
    QV_DB_EDIT_STAMPS(R, O)

QV_DB_TABLE(TaxonomyRecordsTable, TaxonomyRecord, TaxonomyRecordsCompanion, QV_TAXONOMY_RECORDS)

}  // namespace qv
