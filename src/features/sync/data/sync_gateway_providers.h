#pragma once

#include "platform/state/provider.h"

#include <memory>

namespace qv {

class SyncGateway;
class SyncPairingGateway;
class SyncSnapshotGateway;

// Gateways over the shared cloud client; each is rebuilt when the client is. Only the sync gateway logs
// (its pull summaries, tagged "同步").
extern const Provider<std::shared_ptr<SyncGateway>> syncGatewayProvider;
extern const Provider<std::shared_ptr<SyncSnapshotGateway>> syncSnapshotGatewayProvider;
extern const Provider<std::shared_ptr<SyncPairingGateway>> syncPairingGatewayProvider;

}  // namespace qv
