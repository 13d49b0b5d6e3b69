#pragma once

#include <QFuture>

#include <map>
#include <optional>
#include <string>

namespace qv::db {

// The keychain as the database key service needs it; the application's secure storage stands behind
// it. Values are secrets: implementations never log them.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual QFuture<std::optional<std::string>> read(const std::string& name) = 0;
    virtual QFuture<void> write(const std::string& name, const std::string& value) = 0;
};

// Secrets held in memory, for tests and for runs without a keychain.
class MemorySecretStore : public SecretStore {
public:
    QFuture<std::optional<std::string>> read(const std::string& name) override;
    QFuture<void> write(const std::string& name, const std::string& value) override;
    std::map<std::string, std::string> items;
};

}  // namespace qv::db
