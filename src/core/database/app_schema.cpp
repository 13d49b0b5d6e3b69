/*
 * Gathers the separately defined table descriptions into one ordered, constant Schema that is
 * built on first use and shared by its callers. Each table type hands over its own description
 * through info(), and only the address goes into the list, so the columns and keys stay with the
 * table. On the database thread, flushUpdates asks this Schema which tables a set of pending
 * changes affects, and the names it gets back are posted to the database object's owner.
 */
#include "core/database/schema.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/contribution_limit_records.h"
#include "core/database/tables/daily_account_valuation_records.h"
#include "core/database/tables/fx_conflict_records.h"
#include "core/database/tables/fx_conflict_resolution_records.h"
#include "core/database/tables/health_issue_ignore_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/import_issue_records.h"
#include "core/database/tables/import_run_records.h"
#include "core/database/tables/import_template_records.h"
#include "core/database/tables/lot_disposal_records.h"
#include "core/database/tables/lot_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/database/tables/projection_keyframe_records.h"
#include "core/database/tables/projection_snapshot_records.h"
#include "core/database/tables/projection_state_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/quote_sync_state_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/sync_applied_event_records.h"
#include "core/database/tables/sync_conflict_records.h"
#include "core/database/tables/sync_entity_meta_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/database/tables/sync_snapshot_records.h"
#include "core/database/tables/sync_state_records.h"
#include "core/database/tables/sync_tombstone_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/database/tables/widget_target_records.h"

namespace qv::db {

// The tables in creation order; a table joins the schema with one line here. Indexes follow in the order
// their descriptions number them.
const Schema& appSchema() {
    // Initialisation of a local static runs once even when several threads arrive together: the
    // others wait, and if it throws, the next call tries again. A new line here does not by itself
    // add the table to existing files, because openFile calls onCreate only at user_version 0 and
    // onUpgrade only below schemaVersion. With schemaVersion at 30, a file at 29 gets
    // onUpgrade(ex, 29, 30), while one already at 30 gets neither, so a new table also needs a
    // higher version and an upgrade step.
    static const Schema schema({
        &AppKvTable::info(),
        &PortfolioRecordsTable::info(),
        &AccountRecordsTable::info(),
        &AssetRecordsTable::info(),
        &ActivityRecordsTable::info(),
        &QuoteRecordsTable::info(),
        &QuoteSyncStateRecordsTable::info(),
        &DailyAccountValuationRecordsTable::info(),
        &ProjectionStateRecordsTable::info(),
        &LotRecordsTable::info(),
        &LotDisposalRecordsTable::info(),
        &ProjectionKeyframeRecordsTable::info(),
        &ProjectionSnapshotRecordsTable::info(),
        &HoldingsSnapshotRecordsTable::info(),
        &SnapshotPositionRecordsTable::info(),
        &SnapshotBalanceRecordsTable::info(),
        &ImportRunRecordsTable::info(),
        &ImportRunRowRecordsTable::info(),
        &ImportIssueRecordsTable::info(),
        &FxConflictRecordsTable::info(),
        &FxConflictResolutionRecordsTable::info(),
        &ImportTemplateRecordsTable::info(),
        &ContributionLimitRecordsTable::info(),
        &PlatformRecordsTable::info(),
        &SyncStateRecordsTable::info(),
        &SyncOutboxRecordsTable::info(),
        &SyncEntityMetaRecordsTable::info(),
        &SyncTombstoneRecordsTable::info(),
        &SyncConflictRecordsTable::info(),
        &SyncAppliedEventRecordsTable::info(),
        &SyncSnapshotRecordsTable::info(),
        &HealthIssueIgnoreRecordsTable::info(),
        &TaxonomyRecordsTable::info(),
        &TaxonomyCategoryRecordsTable::info(),
        &AssetTaxonomyAssignmentRecordsTable::info(),
        &WidgetTargetRecordsTable::info(),
    });
    // The reference stays valid until statics are destroyed at program exit. A worker flushing its
    // last updates may still call this, which is one reason its thread is joined before then.
    return schema;
}

}  // namespace qv::db
