/*
 * Wires the sync services together: a provider's builder watches the providers it needs and
 * constructs its object from what they hold. The cipher and the pairing service rest on the same
 * key store, and the conflict count rests on the conflict repository, which rests on the live
 * database.
 */
#include "features/sync/data/sync_providers.h"

#include "core/database/app_database.h"
#include "core/time/clock.h"
#include "features/sync/application/sync_operation_lock.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/sync_bookkeeping_repositories.h"
#include "features/sync/data/sync_gateway_providers.h"
#include "features/sync/data/sync_pairing_service.h"
#include "features/sync/data/xchacha_sync_cipher.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"

namespace qv {

const Provider<std::shared_ptr<SyncKeyStore>> syncKeyStoreProvider{
    "syncKeyStoreProvider", [](Ref& ref) {
        return std::static_pointer_cast<SyncKeyStore>(
            std::make_shared<SecureSyncKeyStore>(ref.watch(secureStorageServiceProvider)));
    }};

const Provider<std::shared_ptr<XchachaSyncCipher>> syncCipherProvider{
    "syncCipherProvider",
    [](Ref& ref) { return std::make_shared<XchachaSyncCipher>(ref.watch(syncKeyStoreProvider)); }};

// Casts the object of syncCipherProvider instead of building a second one, so both providers hand
// out one cipher with one set of caches.
const Provider<std::shared_ptr<SnapshotCipher>> snapshotCipherProvider{
    "snapshotCipherProvider",
    [](Ref& ref) { return std::static_pointer_cast<SnapshotCipher>(ref.watch(syncCipherProvider)); }};

const Provider<std::shared_ptr<SyncPairingService>> syncPairingServiceProvider{
    "syncPairingServiceProvider", [](Ref& ref) {
        return std::make_shared<SyncPairingService>(ref.watch(syncPairingGatewayProvider), ref.watch(syncKeyStoreProvider),
                                                    ref.watch(appDatabaseProvider), systemClock());
    }};

// Watches nothing, so no change in another provider replaces the lock while someone holds it.
const Provider<std::shared_ptr<SyncOperationLock>> syncOperationLockProvider{
    "syncOperationLockProvider", [](Ref&) { return std::make_shared<SyncOperationLock>(); }};

const Provider<std::shared_ptr<SyncConflictRepository>> syncConflictRepositoryProvider{
    "syncConflictRepositoryProvider",
    [](Ref& ref) { return std::make_shared<SyncConflictRepository>(ref.watch(appDatabaseProvider)); }};

const StreamProvider<int> syncConflictCountProvider{
    "syncConflictCountProvider", [](Ref& ref) {
        auto repository = ref.watch(syncConflictRepositoryProvider);
        // Each list of rows the watch delivers is turned into its size. The subscription's cancel
        // closure holds the handle and the repository, which keeps both alive while the watch
        // runs, even if the repository provider is rebuilt meanwhile.
        return Stream<int>([repository](auto onData, auto onError, auto) {
            auto handle = std::make_shared<db::WatchHandle>(repository->watch(
                [onData](const std::vector<SyncConflictRecord>& rows) { onData(static_cast<int>(rows.size())); },
                [onError](const std::exception_ptr& e) {
                    // A subscriber may have given no error handler; the error is then dropped.
                    if (onError) onError(e);
                }));
            return Subscription([handle, repository] { handle->cancel(); });
        });
    }};

}  // namespace qv
