#pragma once

// What the sync pages and the dashboard's data-sync widget show of sync: the cloud's numbers, asked on
// demand, and the local bookkeeping, followed as it changes.

#include "platform/state/provider.h"

#include <optional>

namespace qv {

struct SyncCursorSummary;
struct SyncStatusSummary;
struct SyncStateRecord;

// The server's cursor (latest seq, snapshot seq, key fingerprint); asked again for each new listener.
extern const FutureProvider<SyncCursorSummary> syncCursorProvider;
// The server's view of this device (latest seq, its cursor and ack, event count, snapshot seq).
extern const FutureProvider<SyncStatusSummary> syncStatusProvider;
// Outbox events given up for good; never more than 200.
extern const StreamProvider<int> syncDeadCountProvider;
// Outbox events waiting to be pushed.
extern const StreamProvider<int> syncPendingCountProvider;
// The sync-state row; none before it was first written.
extern const StreamProvider<std::optional<SyncStateRecord>> syncStateProvider;

}  // namespace qv
