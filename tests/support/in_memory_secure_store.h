/*
 * Keeps secrets in a map guarded by one mutex, so that tests need no system keychain. What was
 * written lives only as long as the object, whatever keepsSecretsAfterExit() answers.
 */
#pragma once

#include "core/security/secure_store.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qv::testing {

// A keychain in memory, safe to share between threads.
class InMemorySecureStore : public SecureStore {
public:
    std::optional<std::string> read(const std::string& key) override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        // A missing key gives nullopt, while a stored empty value comes back as an empty string.
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void write(const std::string& key, const std::string& value) override {
        std::lock_guard lock(mutex_);
        values_[key] = value;
    }
    void remove(const std::string& key) override {
        std::lock_guard lock(mutex_);
        values_.erase(key);
    }
    void removeAll() override {
        std::lock_guard lock(mutex_);
        values_.clear();
    }
    bool keepsSecretsAfterExit() override { return lasting_; }
    // False: behaves as the host's stand-in where no desktop secret store exists.
    void setKeepsSecretsAfterExit(bool lasting) { lasting_ = lasting; }
    // A copy taken under the lock, so later writes do not change it.
    std::map<std::string, std::string> snapshot() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
    // Only the reported answer; changing it leaves the stored values alone.
    std::atomic<bool> lasting_{true};
};

}  // namespace qv::testing
