#pragma once

#include "core/domain/sync/sync_entity.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// One remote change ready to apply: a row of one synced kind upserted or deleted.
struct SyncApplyEvent {
    std::string id;  // server event id, "snap_…" for snapshot lines, "conflict_…" for a resolution
    SyncEntity entity = SyncEntity::platform;
    std::string entityId;  // for app preferences, the app_kv key
    SyncOperation op = SyncOperation::upsert;
    std::string payload;  // the row as a JSON object
    std::string hlc;
    std::optional<std::int64_t> seq;  // none for conflict resolutions
    bool operator==(const SyncApplyEvent&) const = default;
};

}  // namespace qv
