#pragma once

#include "core/security/app_lock_timeout.h"
#include "core/time/date_time.h"

#include <cstdint>
#include <optional>

namespace qv {

// What the app lock shows and allows. The derived values take the moment to judge against.
struct AppLockState {
    bool enabled = false;
    bool locked = false;
    bool biometricAvailable = false;
    bool busy = false;  // a biometric prompt is open
    int failedAttempts = 0;
    std::optional<DateTime> lockoutUntil;
    AppLockTimeout timeout = AppLockTimeout::immediately;

    bool isLockedOut(const DateTime& now) const {
        return lockoutUntil && lockoutUntil->microsecondsSinceEpoch() > now.microsecondsSinceEpoch();
    }
    // Whole seconds left, truncated; 0 when there is no lock-out or it has passed.
    std::int64_t lockoutRemainingSeconds(const DateTime& now) const {
        if (!lockoutUntil) return 0;
        const auto micros = lockoutUntil->microsecondsSinceEpoch() - now.microsecondsSinceEpoch();
        return micros <= 0 ? 0 : micros / 1'000'000;
    }

    bool operator==(const AppLockState& other) const {
        const auto until = [](const AppLockState& s) {
            return s.lockoutUntil ? std::optional<std::int64_t>(s.lockoutUntil->microsecondsSinceEpoch())
                                  : std::nullopt;
        };
        return enabled == other.enabled && locked == other.locked && biometricAvailable == other.biometricAvailable &&
               busy == other.busy && failedAttempts == other.failedAttempts && until(*this) == until(other) &&
               timeout == other.timeout;
    }
};

}  // namespace qv
