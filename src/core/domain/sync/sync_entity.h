#pragma once

#include "core/domain/enum_table.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The synced entity kinds of the change log; each is stored and sent under its wire name.
#define QV_SYNC_ENTITIES(X)                                 \
    X(platform, "platform")                                 \
    X(account, "account")                                   \
    X(asset, "asset")                                       \
    X(portfolio, "portfolio")                               \
    X(activity, "activity")                                 \
    X(holdingsSnapshot, "holdings_snapshot")                \
    X(manualQuote, "manual_quote")                          \
    X(contributionLimit, "contribution_limit")              \
    X(appPreference, "app_preference")                      \
    X(taxonomy, "taxonomy")                                 \
    X(taxonomyCategory, "taxonomy_category")                \
    X(assetTaxonomyAssignment, "asset_taxonomy_assignment") \
    X(widgetTarget, "widget_target")
QV_STORED_ENUM(SyncEntity, QV_SYNC_ENTITIES, allSyncEntities, wireName)

// The change an event records.
enum class SyncOperation : std::uint8_t {
    upsert,
    remove,  // wire name "delete" (a C++ keyword as a member name)
};

// The state of a queued outbox event.
#define QV_SYNC_OUTBOX_STATUSES(X) \
    X(pending, "pending")          \
    X(inflight, "inflight")        \
    X(sent, "sent")                \
    X(dead, "dead")
QV_STORED_ENUM(SyncOutboxStatus, QV_SYNC_OUTBOX_STATUSES, allSyncOutboxStatuses, wireName)

const std::array<SyncOperation, 2>& allSyncOperations();

// Exact, case-sensitive match on the wire names; member names and any other text give absent.
std::optional<SyncEntity> syncEntityTryParse(std::optional<std::string_view> text);

std::string_view wireName(SyncOperation op);    // "upsert", "delete"
std::string_view memberName(SyncOperation op);  // "upsert", "delete"
std::string toString(SyncOperation op);         // "SyncOperation.delete"
std::optional<SyncOperation> syncOperationTryParse(std::optional<std::string_view> text);

std::optional<SyncOutboxStatus> syncOutboxStatusTryParse(std::optional<std::string_view> text);

}  // namespace qv
