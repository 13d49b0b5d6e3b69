#pragma once

#include "core/database/secret_store.h"

#include <memory>

namespace qv {
class SecureStorageService;
}

namespace qv::db {

// The key service's keychain: the application's secure storage. Its errors reach the caller through
// the returned futures.
class SecureStorageSecretStore : public SecretStore {
public:
    explicit SecureStorageSecretStore(std::shared_ptr<SecureStorageService> storage) : storage_(std::move(storage)) {}
    QFuture<std::optional<std::string>> read(const std::string& name) override;
    QFuture<void> write(const std::string& name, const std::string& value) override;

private:
    std::shared_ptr<SecureStorageService> storage_;
};

}  // namespace qv::db
