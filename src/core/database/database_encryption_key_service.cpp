/*
 * Keeps a database key and an on/off flag as two items in secret storage. Each storage call runs
 * on a pool thread and hands back a future, which carries a failure as an exception. Making sure
 * of a key is a chain: check that the store lasts, read, then either reuse a valid key or generate
 * one and write it. The caller gets a new key only once that write has succeeded. Plain reads of
 * the key or the flag make nothing and do not ask whether the store lasts.
 */
#include "core/database/database_encryption_key_service.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/localization/l10n_ext.h"
#include "l10n/generated/app_localizations.h"

#include <openssl/rand.h>

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace qv::db {

namespace {

// The task holds its own share of the storage, so it can finish after the service is gone. The
// item name is captured as a bare pointer and must stay valid until then.
QFuture<std::optional<std::string>> readItem(std::shared_ptr<SecureStorageService> storage, const char* item) {
    return QtConcurrent::run([storage = std::move(storage), item](QPromise<std::optional<std::string>>& promise) {
        try {
            promise.addResult(storage->read(item));
        } catch (...) {
            // Stored in the promise, the exception is thrown again where the future is waited on
            // or its result taken.
            promise.setException(std::current_exception());
        }
    });
}

// The key item, read only where the store outlives the run: a key kept until exit would lock the
// user out of the database it encrypts.
QFuture<std::optional<std::string>> readLastingKey(std::shared_ptr<SecureStorageService> storage, const char* item) {
    return QtConcurrent::run([storage = std::move(storage), item](QPromise<std::optional<std::string>>& promise) {
        try {
            if (!storage->keepsSecretsAfterExit()) throw SecretStoreNotLastingException();
            promise.addResult(storage->read(item));
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

QFuture<void> writeItem(std::shared_ptr<SecureStorageService> storage, const char* item, std::string value) {
    return QtConcurrent::run([storage = std::move(storage), item, value = std::move(value)](QPromise<void>& promise) {
        try {
            storage->write(item, value);
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

}  // namespace

// Handlers for DatabaseKeyException catch this too, while its own type lets a caller tell this
// case apart.
SecretStoreNotLastingException::SecretStoreNotLastingException()
    : DatabaseKeyException(l10nOrEnglish(nullptr).exportEncryptionNeedsLastingStore().toStdString()) {}

DatabaseEncryptionKeyService::DatabaseEncryptionKeyService(std::shared_ptr<SecureStorageService> storage)
    : storage_(std::move(storage)) {}

// Turns 32 random bytes into 64 lowercase hex digits, high half first: the byte 0xa7 becomes "a7".
std::string DatabaseEncryptionKeyService::generateKey() {
    unsigned char bytes[32];
    // RAND_bytes returns 1 only on success; with any other answer the buffer must not become a
    // key.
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
    return readItem(storage_, keyItem);
}

QFuture<std::string> DatabaseEncryptionKeyService::ensureKey() {
    // Shared because the promise must outlive this call and is completed from either of two nested
    // continuations.
    auto promise = std::make_shared<QPromise<std::string>>();
    auto future = promise->future();
    promise->start();
    // A local copy keeps the continuations from capturing this, so the service may be destroyed
    // while they are pending.
    auto storage = storage_;
    // The continuation takes the future rather than its value, so it also runs when the read
    // failed and can pass that failure on.
    readLastingKey(storage, keyItem)
        .then(QtFuture::Launch::Sync, [storage, promise](QFuture<std::optional<std::string>> read) {
            try {
                // A key is made only when the keychain answered that there is none: an error or no
                // answer at all fails the call, and nothing is written.
                read.waitForFinished();
                // A future can end without an exception and still hold no result, and taking one
                // from it would then be invalid.
                if (read.isCanceled() || read.resultCount() == 0)
                    throw DatabaseKeyException("The keychain did not answer; no database key was made");
                const auto stored = read.result();
                // Only a key the database accepts is kept; anything else could never have keyed a file.
                if (stored && isValidDatabaseKey(*stored)) {
                    promise->addResult(*stored);
                    promise->finish();
                    return;
                }
                // Reached when nothing is stored or when the stored value is not a valid key,
                // which the write then replaces.
                const std::string key = generateKey();
                writeItem(storage, keyItem, key).then(QtFuture::Launch::Sync, [promise, key](QFuture<void> written) {
                    try {
                        written.waitForFinished();
                        // Given out only after the write went through, so no file gets encrypted
                        // with a key that was not stored.
                        promise->addResult(key);
                    } catch (...) {
                        promise->setException(std::current_exception());
                    }
                    promise->finish();
                });
            } catch (...) {
                // Takes failures of the read, the missing answer and the random source; a failed
                // write is handled in the inner continuation.
                promise->setException(std::current_exception());
                promise->finish();
            }
        });
    return future;
}

// A missing item or any value but "1" counts as off. A failed read skips the continuation and
// reaches the caller as an exception, not as false.
QFuture<bool> DatabaseEncryptionKeyService::isEnabled() {
    return readItem(storage_, enabledItem).then(QtFuture::Launch::Sync, [](const std::optional<std::string>& v) {
        return v && *v == "1";
    });
}

// Switching off stores "0" and leaves the key item as it is.
QFuture<void> DatabaseEncryptionKeyService::setEnabled(bool enabled) {
    return writeItem(storage_, enabledItem, enabled ? "1" : "0");
}

}  // namespace qv::db
