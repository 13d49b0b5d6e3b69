#include "core/database/schema.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/contribution_limit_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/database/tables/widget_target_records.h"

namespace qv::db {

// The tables in creation order; a table joins the schema with one line here.
const Schema& appSchema() {
    static const Schema schema({
        &AppKvTable::info(),
        &PortfolioRecordsTable::info(),
        &AccountRecordsTable::info(),
        &AssetRecordsTable::info(),
        &ActivityRecordsTable::info(),
        &QuoteRecordsTable::info(),
        &HoldingsSnapshotRecordsTable::info(),
        &SnapshotPositionRecordsTable::info(),
        &SnapshotBalanceRecordsTable::info(),
        &ContributionLimitRecordsTable::info(),
        &PlatformRecordsTable::info(),
        &TaxonomyRecordsTable::info(),
        &TaxonomyCategoryRecordsTable::info(),
        &AssetTaxonomyAssignmentRecordsTable::info(),
        &WidgetTargetRecordsTable::info(),
    });
    return schema;
}

}  // namespace qv::db
