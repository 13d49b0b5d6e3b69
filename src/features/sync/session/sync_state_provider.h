#pragma once

#include "core/database/tables/sync_state_records.h"
#include "platform/state/provider.h"

#include <optional>

namespace qv {

// The local sync-state row now and after every write of it; none before it exists.
extern const StreamProvider<std::optional<SyncStateRecord>> syncStateProvider;

}  // namespace qv
