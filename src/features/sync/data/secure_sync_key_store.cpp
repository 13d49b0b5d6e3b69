/*
 * Keeps a 32-byte sync root key and its two flags as text in secure storage, under names that
 * depend on the active user, with decoded keys cached in memory. Each public method takes mutex_
 * once and works through private helpers that expect it to be held; the mutex is not recursive, so
 * a public method must not call another. A lookup goes to the cache, then to storage, and only
 * rootKey() creates a key when both have none.
 */
#include "features/sync/data/secure_sync_key_store.h"

#include "core/security/secure_storage_service.h"
#include "features/sync/domain/sync_exceptions.h"

namespace qv {

using sync_crypto::Bytes;

namespace {

constexpr const char* kTrue = "true";

// Missing, empty, undecodable and wrongly sized values all read as no key, so rootKey() will write
// a new key over them.
std::optional<Bytes> decodeKey(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    auto bytes = sync_crypto::base64Decode(*text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    return bytes;
}

}  // namespace

std::string syncKeyFingerprintOf(const Bytes& key) {
    return sync_crypto::hexLower(sync_crypto::sha256(key));
}

// Not a pure read: rootKey() creates and stores a key if there is none.
std::string syncKeyFingerprint(SyncKeyStore& store) {
    return syncKeyFingerprintOf(store.rootKey());
}

SecureSyncKeyStore::SecureSyncKeyStore(std::shared_ptr<SecureStorageService> storage, sync_crypto::RandomSource random)
    : storage_(std::move(storage)), random_(std::move(random)) {}

// Reads user_ without locking, so the caller must hold mutex_.
std::string SecureSyncKeyStore::name(const char* key) const {
    return user_ ? secure_keys::scoped(key, *user_) : std::string(key);
}

std::optional<std::string> SecureSyncKeyStore::activeUser() const {
    std::lock_guard lock(mutex_);
    return user_;
}

void SecureSyncKeyStore::setActiveUser(const std::optional<std::string>& userId) {
    std::lock_guard lock(mutex_);
    user_ = userId;
    cache_.clear();  // a switch reads the keychain again
    if (!userId) return;
    const std::string scopedName = name(secure_keys::kSyncRootKey);
    if (storage_->read(scopedName)) return;
    // A key made before sign-in moves to the user; its flags stay where they were.
    const auto bare = storage_->read(secure_keys::kSyncRootKey);
    if (!bare) return;
    // Written before the bare entry is deleted: if the write throws, the key still exists under
    // its old name.
    storage_->write(scopedName, *bare);
    storage_->deleteKey(secure_keys::kSyncRootKey);
}

std::optional<Bytes> SecureSyncKeyStore::storedKeyLocked() {
    const std::string keyName = name(secure_keys::kSyncRootKey);
    if (auto it = cache_.find(keyName); it != cache_.end()) return it->second;
    auto key = decodeKey(storage_->read(keyName));
    // Only a valid key is cached; an absent one is looked up in storage again next time.
    if (key) cache_[keyName] = *key;
    return key;
}

Bytes SecureSyncKeyStore::rootKey() {
    std::lock_guard lock(mutex_);
    if (auto key = storedKeyLocked()) return *key;
    Bytes key = sync_crypto::randomBytes(random_, 32);
    const std::string keyName = name(secure_keys::kSyncRootKey);
    // Stored before it is cached or returned, so a throwing write never lets out a key that was
    // not saved.
    storage_->write(keyName, sync_crypto::base64Encode(key));
    cache_[keyName] = key;
    return key;
}

void SecureSyncKeyStore::setRootKey(const Bytes& key) {
    if (key.size() != 32) throw SyncCryptoException("Invalid sync root key.");
    std::lock_guard lock(mutex_);
    const std::string keyName = name(secure_keys::kSyncRootKey);
    // Dropped first, so that after a failed write the next read asks storage instead of trusting
    // the old copy.
    cache_.erase(keyName);
    storage_->write(keyName, sync_crypto::base64Encode(key));
    cache_[keyName] = key;
    // A key set from outside counts as trusted at once, but its registration has to be done anew.
    storage_->write(name(secure_keys::kSyncRootKeyTrusted), kTrue);
    storage_->deleteKey(name(secure_keys::kSyncRootKeyRegistered));
}

void SecureSyncKeyStore::clearRootKey() {
    std::lock_guard lock(mutex_);
    const std::string keyName = name(secure_keys::kSyncRootKey);
    cache_.erase(keyName);
    storage_->deleteKey(keyName);
    storage_->deleteKey(name(secure_keys::kSyncRootKeyTrusted));
    storage_->deleteKey(name(secure_keys::kSyncRootKeyRegistered));
}

bool SecureSyncKeyStore::hasKey() {
    std::lock_guard lock(mutex_);
    return storedKeyLocked().has_value();
}

// A flag left behind without a valid key reads as false, as does any text other than exactly
// "true".
bool SecureSyncKeyStore::flagLocked(const char* key) {
    if (!storedKeyLocked()) return false;
    return storage_->read(name(key)) == kTrue;
}

bool SecureSyncKeyStore::isTrusted() {
    std::lock_guard lock(mutex_);
    return flagLocked(secure_keys::kSyncRootKeyTrusted);
}

bool SecureSyncKeyStore::isRegistered() {
    std::lock_guard lock(mutex_);
    return flagLocked(secure_keys::kSyncRootKeyRegistered);
}

void SecureSyncKeyStore::markTrusted() {
    std::lock_guard lock(mutex_);
    storage_->write(name(secure_keys::kSyncRootKeyTrusted), kTrue);
}

void SecureSyncKeyStore::markRegistered() {
    std::lock_guard lock(mutex_);
    storage_->write(name(secure_keys::kSyncRootKeyRegistered), kTrue);
}

}  // namespace qv
