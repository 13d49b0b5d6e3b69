#pragma once

// The rows of the synced tables, for headers that only name them.

namespace qv {

struct PlatformRecord;
struct AccountRecord;
struct AssetRecord;
struct PortfolioRecord;
struct ActivityRecord;
struct HoldingsSnapshotRecord;
struct SnapshotPositionRecord;
struct SnapshotBalanceRecord;
struct QuoteRecord;
struct ContributionLimitRecord;
struct TaxonomyRecord;
struct TaxonomyCategoryRecord;
struct AssetTaxonomyAssignmentRecord;
struct WidgetTargetRecord;

}  // namespace qv

// The synced rows whose change payload is the row itself: X(entity, Name, Row), `entity` being the
// SyncEntity member and the SyncPayloads function, `Name` the suffix of the outbox's record call.
#define QV_PLAIN_SYNCED_ROWS(X)                                                        \
    X(platform, Platform, PlatformRecord)                                              \
    X(account, Account, AccountRecord)                                                 \
    X(asset, Asset, AssetRecord)                                                       \
    X(portfolio, Portfolio, PortfolioRecord)                                           \
    X(activity, Activity, ActivityRecord)                                              \
    X(manualQuote, ManualQuote, QuoteRecord)                                           \
    X(contributionLimit, ContributionLimit, ContributionLimitRecord)                   \
    X(taxonomy, Taxonomy, TaxonomyRecord)                                              \
    X(taxonomyCategory, TaxonomyCategory, TaxonomyCategoryRecord)                      \
    X(assetTaxonomyAssignment, AssetTaxonomyAssignment, AssetTaxonomyAssignmentRecord) \
    X(widgetTarget, WidgetTarget, WidgetTargetRecord)
