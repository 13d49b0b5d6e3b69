/*
 * Composes the sync engine from the gateway, cipher, key store, database and operation lock that
 * it watches, so that a replaced dependency leads to a new engine. Whoever still holds the old
 * shared pointer keeps that engine alive.
 */
#include "features/sync/session/pending_sync_engine_provider.h"

#include "core/time/clock.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/data/sync_gateway_providers.h"
#include "features/sync/data/sync_providers.h"
#include "features/sync/data/xchacha_sync_cipher.h"
#include "platform/database/database_providers.h"

namespace qv {

const Provider<std::shared_ptr<SyncEngine>> syncEngineProvider{
    "syncEngineProvider", [](Ref& ref) {
        return std::make_shared<SyncEngine>(ref.watch(syncGatewayProvider), ref.watch(syncCipherProvider),
                                            ref.watch(syncKeyStoreProvider), ref.watch(appDatabaseProvider),
                                            ref.watch(syncOperationLockProvider), systemClock());
    }};

}  // namespace qv
