/*
 * Defines the taxonomy_category_records table and its index on taxonomy_id, then parent_id, which
 * also serves lookups by taxonomy alone.
 */
#include "core/database/tables/taxonomy_category_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(TaxonomyCategoryRecordsTable, TaxonomyCategoryRecord, TaxonomyCategoryRecordsCompanion,
                 taxonomy_category_records, QV_TAXONOMY_CATEGORY_RECORDS,
                 .indexes = {{30, "taxonomy_category_taxonomy_parent", false, {"taxonomy_id", "parent_id"}}})
}  // namespace qv
