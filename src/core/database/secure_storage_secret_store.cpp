#include "core/database/secure_storage_secret_store.h"

#include "core/security/secure_storage_service.h"

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace qv::db {

// The keychain answers on the UI thread, so its blocking calls wait on a worker, never on the
// caller's thread. Failures keep their type in the futures.

QFuture<std::optional<std::string>> SecureStorageSecretStore::read(const std::string& name) {
    auto storage = storage_;
    return QtConcurrent::run([storage, name](QPromise<std::optional<std::string>>& promise) {
        try {
            promise.addResult(storage->read(name));
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

QFuture<void> SecureStorageSecretStore::write(const std::string& name, const std::string& value) {
    auto storage = storage_;
    return QtConcurrent::run([storage, name, value](QPromise<void>& promise) {
        try {
            storage->write(name, value);
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

}  // namespace qv::db
