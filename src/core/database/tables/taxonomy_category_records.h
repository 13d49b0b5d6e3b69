#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// Rows are edited in place and deleted softly (deleted_at set, the row kept), so the columns end
// with the edit stamps.
#define QV_TAXONOMY_CATEGORY_RECORDS(R, O)                \
    R(Text, id)                                           \
    R(Text, taxonomyId, ref("taxonomy_records", Cascade)) \
    O(OptText, parentId)                                  \
    R(Text, name, len(1, 64))                             \
    O(OptText, color)                                     \
    O(Int, sortOrder, dflt("0"))                          \
    O(Bool, isResidual, dflt("0"))                        \
    O(OptText, metadataJson)                              \
    QV_DB_EDIT_STAMPS(R, O)

QV_DB_TABLE(TaxonomyCategoryRecordsTable, TaxonomyCategoryRecord, TaxonomyCategoryRecordsCompanion,
            QV_TAXONOMY_CATEGORY_RECORDS)

}  // namespace qv
