#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// Rows are edited in place and deleted softly (deleted_at set, the row kept), so the columns end
// with the edit stamps.
#define QV_ASSET_TAXONOMY_ASSIGNMENT_RECORDS(R, O)                 \
    R(Text, id)                                                    \
    R(Text, assetId, ref("asset_records", Cascade))                \
    R(Text, taxonomyId, ref("taxonomy_records", Cascade))          \
    R(Text, categoryId, ref("taxonomy_category_records", Cascade)) \
    O(Text, source, dflt("'manual'"))                              \
    O(OptText, confidence)                                         \
    QV_DB_EDIT_STAMPS(R, O)

QV_DB_TABLE(AssetTaxonomyAssignmentRecordsTable, AssetTaxonomyAssignmentRecord, AssetTaxonomyAssignmentRecordsCompanion,
            QV_ASSET_TAXONOMY_ASSIGNMENT_RECORDS)

}  // namespace qv
