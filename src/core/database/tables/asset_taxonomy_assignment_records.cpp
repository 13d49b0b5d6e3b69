/*
 * Defines the functions of the types that assign assets to taxonomy categories.
 */
#include "core/database/tables/asset_taxonomy_assignment_records.h"

#include "core/database/table_impl.h"

namespace qv {
// The unique pair leaves out category_id, so an asset has at most one category in each taxonomy.
QV_DB_TABLE_IMPL(AssetTaxonomyAssignmentRecordsTable, AssetTaxonomyAssignmentRecord,
                 AssetTaxonomyAssignmentRecordsCompanion, asset_taxonomy_assignment_records,
                 QV_ASSET_TAXONOMY_ASSIGNMENT_RECORDS,
                 .indexes = {{31, "asset_taxonomy_assignment_asset_taxonomy", true, {"asset_id", "taxonomy_id"}}})
}  // namespace qv
