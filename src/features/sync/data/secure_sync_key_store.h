#pragma once

#include "features/sync/domain/sync_key_store.h"

#include <map>
#include <memory>
#include <mutex>

namespace qv {

class SecureStorageService;

// The root key in the keychain, under names scoped by the active user. The valid key of each scope is kept in
// memory once read or written, so sealing and opening events reads the keychain once, not per event. All
// calls are serialised: two first calls for a scope without a key create one key, and both get it.
class SecureSyncKeyStore final : public SyncKeyStore {
public:
    explicit SecureSyncKeyStore(std::shared_ptr<SecureStorageService> storage,
                                sync_crypto::RandomSource random = sync_crypto::secureRandom());

    void setActiveUser(const std::optional<std::string>& userId) override;
    sync_crypto::Bytes rootKey() override;
    void setRootKey(const sync_crypto::Bytes& key) override;
    void clearRootKey() override;
    bool hasKey() override;
    bool isTrusted() override;
    bool isRegistered() override;
    void markTrusted() override;
    void markRegistered() override;

    std::optional<std::string> activeUser() const;

private:
    std::string name(const char* key) const;
    // The valid key of the current scope from the cache or the keychain; nothing when none is stored.
    std::optional<sync_crypto::Bytes> storedKeyLocked();
    bool flagLocked(const char* key);

    std::shared_ptr<SecureStorageService> storage_;
    sync_crypto::RandomSource random_;
    mutable std::mutex mutex_;
    std::optional<std::string> user_;
    std::map<std::string, sync_crypto::Bytes> cache_;  // scoped key name -> key bytes
};

}  // namespace qv
