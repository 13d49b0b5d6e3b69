#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

// The platform secret store under the secure storage service: text values under text keys.
// Errors are thrown and not caught here.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual std::optional<std::string> read(const std::string& key) = 0;
    virtual void write(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Every value stored under this store's service name, whatever its key.
    virtual void removeAll() = 0;
};

// Keeps secrets in memory for the life of the object (tests, and runs without a secret store).
class InMemorySecureStore : public SecureStore {
public:
    std::optional<std::string> read(const std::string& key) override;
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    void removeAll() override;

    std::map<std::string, std::string> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

}  // namespace qv
