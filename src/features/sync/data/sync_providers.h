#pragma once

#include "platform/state/provider.h"

#include <memory>

namespace qv {

class SnapshotCipher;
class SyncConflictRepository;
class SyncKeyStore;
class SyncOperationLock;
class SyncPairingService;
class XchachaSyncCipher;

// The one root-key store, over the keychain service.
extern const Provider<std::shared_ptr<SyncKeyStore>> syncKeyStoreProvider;
// The cipher over that store; its derived-key caches live as long as it does.
extern const Provider<std::shared_ptr<XchachaSyncCipher>> syncCipherProvider;
extern const Provider<std::shared_ptr<SnapshotCipher>> snapshotCipherProvider;
// Pairing and the recovery phrase over the pairing gateway, the key store and the live database.
extern const Provider<std::shared_ptr<SyncPairingService>> syncPairingServiceProvider;
// The one lock of sync runs, snapshot creation and snapshot restore.
extern const Provider<std::shared_ptr<SyncOperationLock>> syncOperationLockProvider;
// Rebuilt when the database is swapped.
extern const Provider<std::shared_ptr<SyncConflictRepository>> syncConflictRepositoryProvider;
// The number of conflicts listed (at most 100).
extern const StreamProvider<int> syncConflictCountProvider;

}  // namespace qv
