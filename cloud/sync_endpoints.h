#pragma once

#include "endpoint.h"

#include <cstdint>
#include <string>

namespace qv::cloud {

// The sealed change log of a workspace: pull, push and acknowledge events, the cursor and status a device
// polls, and the fingerprint of the workspace's sync key.
class SyncEndpoints {
public:
    explicit SyncEndpoints(RequestContext& context) : context_(context) {}

    Endpoint pull, push, ack, cursor, status, registerKey;

private:
    std::int64_t snapshotSeq(const std::string& workspaceId);

    RequestContext& context_;
};

}  // namespace qv::cloud
