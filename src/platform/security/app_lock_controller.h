#pragma once

#include "core/logging/app_logger.h"
#include "core/security/app_lock_state.h"
#include "platform/state/provider.h"

#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

namespace qv {

class AppLockService;
class BiometricService;
class Clock;
class PinHasher;
class PreferencesService;

extern const Provider<std::shared_ptr<const PinHasher>> pinHasherProvider;
extern const Provider<std::shared_ptr<AppLockService>> appLockServiceProvider;
extern const Provider<std::shared_ptr<BiometricService>> biometricServiceProvider;

// Owns the app lock's state and every lock operation. PIN checks run the key derivation on a
// worker and finish on the UI thread. Failed attempts and the lock-out are kept in the keychain,
// so a restart neither resets the limit of five tries nor ends a lock-out early.
class AppLockController : public Notifier<AppLockState> {
public:
    static constexpr int kMaxFailedAttempts = 5;
    static constexpr int kLockoutSeconds = 30;
    static constexpr const char* kLoggerTag = "应用锁";

    AppLockState build() override;

    // Asks whether the platform can authenticate the owner.
    QFuture<void> initialize();
    void handleAppBackgrounded();
    void handleAppResumed();
    void lockNow();
    QFuture<bool> unlockWithPin(const QString& pin);
    QFuture<bool> authenticateWithBiometrics(const QString& reason);
    // Sets (or replaces) the PIN and switches the lock on, leaving the application unlocked.
    QFuture<void> enable(const QString& pin);
    QFuture<bool> disableWithPin(const QString& pin);
    QFuture<bool> changePin(const QString& currentPin, const QString& newPin);
    void setLockTimeout(AppLockTimeout timeout);

    // The moment the derived values of the state are judged against.
    DateTime now() const;
    bool isLockedOut() const { return state().isLockedOut(now()); }
    std::int64_t lockoutRemainingSeconds() const { return state().lockoutRemainingSeconds(now()); }

private:
    QFuture<bool> verifyPin(const std::string& pin);
    QFuture<bool> verifySensitivePin(const std::string& pin);
    void registerFailure();
    void unlock();
    void update(const std::function<void(AppLockState&)>& change);
    void persistAttempts(const AppLockState& state);

    std::shared_ptr<PreferencesService> preferences_;
    std::shared_ptr<AppLockService> service_;
    std::shared_ptr<BiometricService> biometric_;
    std::shared_ptr<const Clock> clock_;
    std::optional<AppLogger> logger_;
    std::optional<DateTime> backgroundedAt_;
};

extern const NotifierProvider<AppLockController> appLockControllerProvider;

}  // namespace qv
