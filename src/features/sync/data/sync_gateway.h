#pragma once

#include "features/sync/data/sync_wire_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// The sync requests of the cloud service. Every call blocks (run it on a worker) and fails with
// SyncGatewayException.
class SyncGateway {
public:
    virtual ~SyncGateway() = default;
    virtual SyncPullPage pull(const std::string& cursor, bool includeMail, int limit) = 0;
    virtual SyncPushResult push(const std::string& workspaceId, const std::string& deviceId,
                                const std::vector<SyncEventEnvelope>& events) = 0;
    virtual std::int64_t ack(std::int64_t cursor) = 0;
    virtual SyncCursorSummary cursor() = 0;
    virtual SyncStatusSummary status() = 0;
    virtual void registerKey(const std::string& fingerprint) = 0;
};

// The snapshot requests; the transfers themselves go to the presigned addresses.
class SyncSnapshotGateway {
public:
    virtual ~SyncSnapshotGateway() = default;
    virtual SnapshotPrepareResult prepareSnapshot(const SnapshotInput& input) = 0;
    virtual SnapshotCompleteResult completeSnapshot(const SnapshotInput& input) = 0;
    virtual SnapshotLatestResult latestSnapshot() = 0;
    virtual std::int64_t ack(std::int64_t cursor) = 0;
};

}  // namespace qv
