#include "core/domain/sync/sync_entity.h"

#include "core/domain/enum_table.h"

namespace qv {
namespace {

using SE = SyncEntity;

constexpr std::array<EnumEntry<SE>, 13> kEntities{{
    {SE::platform, "platform", "platform"},
    {SE::account, "account", "account"},
    {SE::asset, "asset", "asset"},
    {SE::portfolio, "portfolio", "portfolio"},
    {SE::activity, "activity", "activity"},
    {SE::holdingsSnapshot, "holdingsSnapshot", "holdings_snapshot"},
    {SE::manualQuote, "manualQuote", "manual_quote"},
    {SE::contributionLimit, "contributionLimit", "contribution_limit"},
    {SE::appPreference, "appPreference", "app_preference"},
    {SE::taxonomy, "taxonomy", "taxonomy"},
    {SE::taxonomyCategory, "taxonomyCategory", "taxonomy_category"},
    {SE::assetTaxonomyAssignment, "assetTaxonomyAssignment", "asset_taxonomy_assignment"},
    {SE::widgetTarget, "widgetTarget", "widget_target"},
}};

constexpr std::array<EnumEntry<SyncOperation>, 2> kOperations{{
    {SyncOperation::upsert, "upsert", "upsert"},
    {SyncOperation::remove, "delete", "delete"},
}};

constexpr std::array<EnumEntry<SyncOutboxStatus>, 4> kStatuses{{
    {SyncOutboxStatus::pending, "pending", "pending"},
    {SyncOutboxStatus::inflight, "inflight", "inflight"},
    {SyncOutboxStatus::sent, "sent", "sent"},
    {SyncOutboxStatus::dead, "dead", "dead"},
}};

}  // namespace

QV_ENUM_TABLE(SyncEntity, kEntities, allSyncEntities, wireName)
std::optional<SyncEntity> syncEntityTryParse(std::optional<std::string_view> text) {
    return enum_table::find(kEntities, text);
}

QV_ENUM_TABLE(SyncOperation, kOperations, allSyncOperations, wireName)
std::optional<SyncOperation> syncOperationTryParse(std::optional<std::string_view> text) {
    return enum_table::find(kOperations, text);
}

QV_ENUM_TABLE(SyncOutboxStatus, kStatuses, allSyncOutboxStatuses, wireName)
std::optional<SyncOutboxStatus> syncOutboxStatusTryParse(std::optional<std::string_view> text) {
    return enum_table::find(kStatuses, text);
}

}  // namespace qv
