/*
 * Keeps the values in a map in memory, so they last no longer than the object. Each method holds
 * the same mutex for its whole body and hands out copies, so no caller keeps a reference into the
 * map.
 */
#include "core/security/secure_store.h"

namespace qv {

std::optional<std::string> InMemorySecureStore::read(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void InMemorySecureStore::write(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}

void InMemorySecureStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Erasing an absent key does nothing.
    values_.erase(key);
}

void InMemorySecureStore::removeAll() {
    std::lock_guard lock(mutex_);
    values_.clear();
}

std::map<std::string, std::string> InMemorySecureStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return values_;
}

}  // namespace qv
