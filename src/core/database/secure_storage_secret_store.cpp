#include "core/database/secure_storage_secret_store.h"

#include "core/security/secure_storage_service.h"

namespace qv::db {

QFuture<std::optional<std::string>> SecureStorageSecretStore::read(const std::string& name) {
    try {
        return QtFuture::makeReadyFuture(storage_->read(name));
    } catch (...) {
        return QtFuture::makeExceptionalFuture<std::optional<std::string>>(std::current_exception());
    }
}

QFuture<void> SecureStorageSecretStore::write(const std::string& name, const std::string& value) {
    try {
        storage_->write(name, value);
        return QtFuture::makeReadyFuture();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
}

}  // namespace qv::db
