#include "core/database/database_encryption_key_service.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/secret_store.h"

#include <openssl/rand.h>

#include <QPromise>

namespace qv::db {

QFuture<std::optional<std::string>> MemorySecretStore::read(const std::string& name) {
    auto it = items.find(name);
    return QtFuture::makeReadyFuture(it == items.end() ? std::optional<std::string>() : std::optional(it->second));
}

QFuture<void> MemorySecretStore::write(const std::string& name, const std::string& value) {
    items[name] = value;
    return QtFuture::makeReadyFuture();
}

DatabaseEncryptionKeyService::DatabaseEncryptionKeyService(std::shared_ptr<SecretStore> store)
    : store_(std::move(store)) {}

std::string DatabaseEncryptionKeyService::generateKey() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw DatabaseKeyException("The secure random source failed");
    static const char* digits = "0123456789abcdef";
    std::string key;
    key.reserve(64);
    for (unsigned char b : bytes) {
        key += digits[b >> 4];
        key += digits[b & 0x0f];
    }
    return key;
}

QFuture<std::optional<std::string>> DatabaseEncryptionKeyService::readKey() {
    return store_->read(keyItem);
}

QFuture<std::string> DatabaseEncryptionKeyService::ensureKey() {
    auto promise = std::make_shared<QPromise<std::string>>();
    auto future = promise->future();
    promise->start();
    auto store = store_;
    store->read(keyItem).then(QtFuture::Launch::Sync, [store, promise](QFuture<std::optional<std::string>> read) {
        try {
            // A key is made only when the keychain answered that there is none: an error or no
            // answer at all fails the call, and nothing is written.
            read.waitForFinished();
            if (read.isCanceled() || read.resultCount() == 0)
                throw DatabaseKeyException("The keychain did not answer; no database key was made");
            const auto stored = read.result();
            // Only a key the database accepts is kept; anything else could never have keyed a file.
            if (stored && isValidDatabaseKey(*stored)) {
                promise->addResult(*stored);
                promise->finish();
                return;
            }
            const std::string key = generateKey();
            store->write(keyItem, key).then(QtFuture::Launch::Sync, [promise, key](QFuture<void> written) {
                try {
                    written.waitForFinished();
                    promise->addResult(key);
                } catch (...) {
                    promise->setException(std::current_exception());
                }
                promise->finish();
            });
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
        }
    });
    return future;
}

QFuture<bool> DatabaseEncryptionKeyService::isEnabled() {
    return store_->read(enabledItem).then(QtFuture::Launch::Sync, [](const std::optional<std::string>& v) {
        return v && *v == "1";
    });
}

QFuture<void> DatabaseEncryptionKeyService::setEnabled(bool enabled) {
    return store_->write(enabledItem, enabled ? "1" : "0");
}

}  // namespace qv::db
