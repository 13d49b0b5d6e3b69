/*
 * Defines the taxonomy_records table from its column list, with one index on kind.
 */
#include "core/database/tables/taxonomy_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(TaxonomyRecordsTable, TaxonomyRecord, TaxonomyRecordsCompanion, taxonomy_records, QV_TAXONOMY_RECORDS,
                 .indexes = {{29, "taxonomy_records_kind", false, {"kind"}}})
}  // namespace qv
