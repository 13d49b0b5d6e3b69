/*
 * Keeps the signed-in session, the last user id and the device nonce under separate keys, so that
 * clearing the session leaves the other two in place. The session is stored as JSON text with its
 * access token repeated under a key of its own. When a database is given, the last user id is
 * written there as well as to secure storage and is read from the database first.
 */
#include "features/sync/session/auth_storage.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/ids/uuid.h"
#include "core/security/secure_storage_service.h"

#include <nlohmann/json.hpp>

namespace qv {
namespace {
constexpr const char* kTokenKey = "auth_token";
constexpr const char* kSessionKey = "auth_session";
// Used as the key in both the database and secure storage.
constexpr const char* kLastUserKey = "auth_last_user_id";
constexpr const char* kNonceKey = "auth_device_nonce";
}  // namespace

SecureAuthStorage::SecureAuthStorage(std::shared_ptr<SecureStorageService> storage, std::function<AuthTime()> now,
                                     std::function<std::string()> newUuid)
    : SecureAuthStorage(std::move(storage), nullptr, std::move(now), std::move(newUuid)) {}

SecureAuthStorage::SecureAuthStorage(std::shared_ptr<SecureStorageService> storage,
                                     std::shared_ptr<db::AppDatabase> database, std::function<AuthTime()> now,
                                     std::function<std::string()> newUuid)
    : storage_(std::move(storage)),
      database_(std::move(database)),
      now_(std::move(now)),
      newUuid_(std::move(newUuid)) {
    // Calling an empty std::function would throw, so missing sources are replaced by the real
    // clock and id generator.
    if (!now_) now_ = authNow;
    if (!newUuid_) newUuid_ = newUuidV4;
}

void SecureAuthStorage::saveSession(const AuthSession& session) {
    // The token first: the bearer step of the HTTP client reads it alone.
    storage_->write(kTokenKey, session.accessToken);
    storage_->write(kSessionKey, session.toJson().dump());
}

std::optional<AuthSession> SecureAuthStorage::readSession() {
    auto text = storage_->read(kSessionKey);
    if (!text || text->empty()) return std::nullopt;
    // Parsing without exceptions: damaged text is reported as no session and is left in storage.
    nlohmann::json stored = nlohmann::json::parse(*text, nullptr, false);
    if (stored.is_discarded() || !stored.is_object()) return std::nullopt;
    return AuthSession::fromStoredJson(stored, now_());
}

bool SecureAuthStorage::hasSession() {
    auto text = storage_->read(kSessionKey);
    return text && !text->empty();
}

void SecureAuthStorage::clearSession() {
    // The token goes first, so the HTTP client loses its bearer even if the second delete does not
    // happen.
    storage_->deleteKey(kTokenKey);
    storage_->deleteKey(kSessionKey);
}

void SecureAuthStorage::saveLastUserId(const std::optional<std::string>& userId) {
    if (database_) {
        // The task holds its own reference to the database, and the wait ensures that the write is
        // over before this method returns.
        database_
            ->run([database = database_, userId](db::Executor& ex) {
                const db::AppKvDao kv(*database);
                if (userId) {
                    kv.write(ex, kLastUserKey, *userId);
                } else {
                    kv.deleteByKey(ex, kLastUserKey);
                }
            })
            .waitForFinished();
    }
    // Secure storage is updated in both cases. A stale id left here would come back through the
    // fallback in lastUserId().
    if (!userId) {
        storage_->deleteKey(kLastUserKey);
    } else {
        storage_->write(kLastUserKey, *userId);
    }
}

std::optional<std::string> SecureAuthStorage::lastUserId() {
    if (database_) {
        auto kept = database_
                        ->run([database = database_](db::Executor& ex) {
                            return db::AppKvDao(*database).read(ex, kLastUserKey);
                        })
                        .result();
        // Secure storage is asked only when the database has no entry.
        if (kept) return kept;
    }
    return storage_->read(kLastUserKey);
}

std::string SecureAuthStorage::deviceNonce() {
    // A usable nonce is returned as it stands, so the device keeps its identity between sign-ins.
    // A generated one has 42 characters, six for the prefix and 36 for the UUID, and passes this
    // check next time.
    if (auto stored = storage_->read(kNonceKey); stored && stored->size() >= 16) return *stored;
    std::string nonce = "nonce_" + newUuid_();
    storage_->write(kNonceKey, nonce);
    return nonce;
}

}  // namespace qv
