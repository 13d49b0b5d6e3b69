/*
 * Keeps the app lock's PIN, as salt and hash, and its failed-attempt record in secure storage
 * under separate keys. A check loads salt and hash together and lets the hasher compare them with
 * the entered PIN. Attempts are saved as decimal text and read back leniently, so unreadable text
 * counts as absent.
 */
#include "core/security/app_lock_service.h"

#include "core/security/secure_storage_service.h"
#include "core/text/number_text.h"

#include <charconv>

namespace qv {
namespace {

// The whole text must be one integer in range: "12" gives 12, while "12a", "+5", an empty text or
// an overflow gives nothing.
std::optional<std::int64_t> parseInteger(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    const auto* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

AppLockService::AppLockService(std::shared_ptr<SecureStorageService> storage, PinHasher hasher)
    : storage_(std::move(storage)), hasher_(hasher) {}

void AppLockService::setPin(const std::string& pin) {
    const auto salt = hasher_.generateSalt();
    const auto hash = hasher_.hash(pin, salt);
    storePin(salt, hash);
}

void AppLockService::storePin(const std::string& salt, const std::string& hash) {
    storage_->write(secure_keys::kAppLockPinSalt, salt);
    storage_->write(secure_keys::kAppLockPinHash, hash);
}

void AppLockService::clearPin() {
    // With the salt gone storedPin already finds no PIN, even if deleting the hash then throws.
    storage_->deleteKey(secure_keys::kAppLockPinSalt);
    storage_->deleteKey(secure_keys::kAppLockPinHash);
}

bool AppLockService::hasPin() {
    return storedPin().has_value();
}

std::optional<AppLockService::StoredPin> AppLockService::storedPin() {
    auto salt = storage_->read(secure_keys::kAppLockPinSalt);
    auto hash = storage_->read(secure_keys::kAppLockPinHash);
    if (!salt || !hash) return std::nullopt;
    return StoredPin{std::move(*salt), std::move(*hash)};
}

bool AppLockService::verify(const StoredPin& stored, const std::string& pin) const {
    return hasher_.verify(stored.hash, pin, stored.salt);
}

bool AppLockService::verifyPin(const std::string& pin) {
    const auto stored = storedPin();
    return stored && verify(*stored, pin);
}

PinAttempts AppLockService::loadAttempts() {
    PinAttempts attempts;
    // Only 1 to 999 is accepted, which also keeps the cast to int in range; "1000" or "-3" leaves
    // the count at 0.
    if (const auto n = parseInteger(storage_->read(kFailedAttemptsKey)); n && *n > 0 && *n < 1000)
        attempts.failedAttempts = static_cast<int>(*n);
    if (const auto micros = parseInteger(storage_->read(kLockoutUntilKey)))
        attempts.lockoutUntil = DateTime::fromMicrosecondsSinceEpoch(*micros, false);
    return attempts;
}

void AppLockService::saveAttempts(const PinAttempts& attempts) {
    // A zero count or an empty lock-out deletes its key, so saving a default PinAttempts clears
    // the record.
    if (attempts.failedAttempts > 0)
        storage_->write(kFailedAttemptsKey, intText(attempts.failedAttempts));
    else
        storage_->deleteKey(kFailedAttemptsKey);
    if (attempts.lockoutUntil)
        storage_->write(kLockoutUntilKey, intText(attempts.lockoutUntil->microsecondsSinceEpoch()));
    else
        storage_->deleteKey(kLockoutUntilKey);
}

}  // namespace qv
