/*
 * Binds each of the three gateway interfaces to its own DioSyncGateway, so one concrete class
 * answers sync, snapshot and pairing requests while a caller depends on just the interface it
 * needs. The three are separate objects and have in common the HTTP client they watch.
 */
#include "features/sync/data/sync_gateway_providers.h"

#include "features/sync/data/dio_sync_gateway.h"
#include "platform/services/app_service_providers.h"

namespace qv {

const Provider<std::shared_ptr<SyncGateway>> syncGatewayProvider{
    "syncGatewayProvider", [](Ref& ref) -> std::shared_ptr<SyncGateway> {
        return std::make_shared<DioSyncGateway>(ref.watch(httpClientProvider), ref.watch(taggedLoggerProvider("同步")));
    }};

const Provider<std::shared_ptr<SyncSnapshotGateway>> syncSnapshotGatewayProvider{
    "syncSnapshotGatewayProvider", [](Ref& ref) -> std::shared_ptr<SyncSnapshotGateway> {
        return std::make_shared<DioSyncGateway>(ref.watch(httpClientProvider));
    }};

const Provider<std::shared_ptr<SyncPairingGateway>> syncPairingGatewayProvider{
    "syncPairingGatewayProvider", [](Ref& ref) -> std::shared_ptr<SyncPairingGateway> {
        return std::make_shared<DioSyncGateway>(ref.watch(httpClientProvider));
    }};

}  // namespace qv
