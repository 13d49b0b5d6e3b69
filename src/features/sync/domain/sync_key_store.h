#pragma once

#include "features/sync/domain/sync_crypto_primitives.h"

#include <optional>
#include <string>

namespace qv {

// The per-user 32-byte sync root key with its trusted and registered flags.
class SyncKeyStore {
public:
    virtual ~SyncKeyStore() = default;
    virtual void setActiveUser(const std::optional<std::string>& userId) = 0;
    // The key; a new random one is created and stored when none is present.
    virtual sync_crypto::Bytes rootKey() = 0;
    // Stores a key received from another device as trusted and not yet registered.
    virtual void setRootKey(const sync_crypto::Bytes& key) = 0;
    virtual void clearRootKey() = 0;
    virtual bool hasKey() = 0;
    virtual bool isTrusted() = 0;
    virtual bool isRegistered() = 0;
    virtual void markTrusted() = 0;
    virtual void markRegistered() = 0;
};

// SHA-256 of the 32 key bytes as 64 lower-case hexadecimal digits.
std::string syncKeyFingerprintOf(const sync_crypto::Bytes& key);
// The fingerprint of the store's root key (which creates one when none exists).
std::string syncKeyFingerprint(SyncKeyStore& store);

}  // namespace qv
