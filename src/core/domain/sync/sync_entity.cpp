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

template <typename E, std::size_t N>
std::array<E, N> valuesOf(const std::array<EnumEntry<E>, N>& table) {
    std::array<E, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = table[i].value;
    return out;
}

static_assert(enum_table::inDeclaredOrder(kEntities));
static_assert(enum_table::inDeclaredOrder(kOperations));
static_assert(enum_table::inDeclaredOrder(kStatuses));

}  // namespace

const std::array<SyncEntity, 13>& allSyncEntities() {
    static const auto all = valuesOf(kEntities);
    return all;
}
const std::array<SyncOperation, 2>& allSyncOperations() {
    static const auto all = valuesOf(kOperations);
    return all;
}
const std::array<SyncOutboxStatus, 4>& allSyncOutboxStatuses() {
    static const auto all = valuesOf(kStatuses);
    return all;
}

std::string_view wireName(SyncEntity entity) {
    return enum_table::entry(kEntities, entity).stored;
}
std::string_view memberName(SyncEntity entity) {
    return enum_table::entry(kEntities, entity).member;
}
std::string toString(SyncEntity entity) {
    return enum_table::textForm("SyncEntity", memberName(entity));
}
std::optional<SyncEntity> syncEntityTryParse(std::optional<std::string_view> text) {
    return enum_table::find(kEntities, text);
}

std::string_view wireName(SyncOperation op) {
    return enum_table::entry(kOperations, op).stored;
}
std::string_view memberName(SyncOperation op) {
    return enum_table::entry(kOperations, op).member;
}
std::string toString(SyncOperation op) {
    return enum_table::textForm("SyncOperation", memberName(op));
}
std::optional<SyncOperation> syncOperationTryParse(std::optional<std::string_view> text) {
    return enum_table::find(kOperations, text);
}

std::string_view wireName(SyncOutboxStatus status) {
    return enum_table::entry(kStatuses, status).stored;
}
std::string_view memberName(SyncOutboxStatus status) {
    return enum_table::entry(kStatuses, status).member;
}
std::string toString(SyncOutboxStatus status) {
    return enum_table::textForm("SyncOutboxStatus", memberName(status));
}
std::optional<SyncOutboxStatus> syncOutboxStatusTryParse(std::optional<std::string_view> text) {
    return enum_table::find(kStatuses, text);
}

}  // namespace qv
