#pragma once

#include "core/security/pin_hasher.h"
#include "core/time/date_time.h"

#include <memory>
#include <optional>
#include <string>

namespace qv {

class SecureStorageService;

// Failed PIN checks and the lock-out they caused, kept so that a restart does not reset them.
struct PinAttempts {
    int failedAttempts = 0;
    std::optional<DateTime> lockoutUntil;
};

// Stores, checks and removes the PIN (as salt and hash) in the keychain. The PIN itself is never
// stored. Keychain errors are not caught.
class AppLockService {
public:
    AppLockService(std::shared_ptr<SecureStorageService> storage, PinHasher hasher);

    const PinHasher& hasher() const { return hasher_; }

    // A new salt, then the salt and the hash are written.
    void setPin(const std::string& pin);
    // Writes an already derived salt and hash (the derivation may run on a worker).
    void storePin(const std::string& salt, const std::string& hash);
    void clearPin();
    // Both the salt and the hash are stored.
    bool hasPin();

    struct StoredPin {
        std::string salt;
        std::string hash;
    };
    // The salt and the hash, or nothing when either is absent.
    std::optional<StoredPin> storedPin();
    // The slow part of a check, safe to run on a worker.
    bool verify(const StoredPin& stored, const std::string& pin) const;
    // Blocking check; false when no PIN is stored.
    bool verifyPin(const std::string& pin);

    PinAttempts loadAttempts();
    void saveAttempts(const PinAttempts& attempts);

    static constexpr const char* kFailedAttemptsKey = "app_lock_failed_attempts";
    static constexpr const char* kLockoutUntilKey = "app_lock_lockout_until";

private:
    std::shared_ptr<SecureStorageService> storage_;
    PinHasher hasher_;
};

}  // namespace qv
