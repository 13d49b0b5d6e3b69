#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The synced entity kinds of the change log; each is stored and sent under its wire name.
enum class SyncEntity : std::uint8_t {
    platform,
    account,
    asset,
    portfolio,
    activity,
    holdingsSnapshot,
    manualQuote,
    contributionLimit,
    appPreference,
    taxonomy,
    taxonomyCategory,
    assetTaxonomyAssignment,
    widgetTarget,
};

// The change an event records.
enum class SyncOperation : std::uint8_t {
    upsert,
    remove,  // wire name "delete" (a C++ keyword as a member name)
};

// The state of a queued outbox event.
enum class SyncOutboxStatus : std::uint8_t {
    pending,
    inflight,
    sent,
    dead,
};

const std::array<SyncEntity, 13>& allSyncEntities();
const std::array<SyncOperation, 2>& allSyncOperations();
const std::array<SyncOutboxStatus, 4>& allSyncOutboxStatuses();

std::string_view wireName(SyncEntity entity);    // "holdings_snapshot"
std::string_view memberName(SyncEntity entity);  // "holdingsSnapshot"
std::string toString(SyncEntity entity);         // "SyncEntity.holdingsSnapshot"
// Exact, case-sensitive match on the wire names; member names and any other text give absent.
std::optional<SyncEntity> syncEntityTryParse(std::optional<std::string_view> text);

std::string_view wireName(SyncOperation op);    // "upsert", "delete"
std::string_view memberName(SyncOperation op);  // "upsert", "delete"
std::string toString(SyncOperation op);         // "SyncOperation.delete"
std::optional<SyncOperation> syncOperationTryParse(std::optional<std::string_view> text);

std::string_view wireName(SyncOutboxStatus status);
std::string_view memberName(SyncOutboxStatus status);
std::string toString(SyncOutboxStatus status);  // "SyncOutboxStatus.pending"
std::optional<SyncOutboxStatus> syncOutboxStatusTryParse(std::optional<std::string_view> text);

}  // namespace qv
