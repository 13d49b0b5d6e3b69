/*
 * Runs the application lock: the PIN, biometrics, the relock after time away and the lock-out
 * after wrong tries. build() assembles the starting state from the preferences and the keychain,
 * and later changes go through update(). An entered PIN passes through verifyPin(), which hashes
 * on a worker; the continuation then runs on the controller's context, where an unlock attempt
 * ends in unlock() or registerFailure(). Both write the count and the lock-out end back with
 * persistAttempts(), which is what build() reads at the next start.
 */
#include "platform/security/app_lock_controller.h"

#include "core/async/continue_on.h"
#include "core/preferences/preferences_service.h"
#include "core/security/app_lock_service.h"
#include "core/security/pin_hasher.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "platform/channels/channel_registry.h"
#include "platform/security/biometric_service.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"

#include <QtConcurrent/QtConcurrentRun>

namespace qv {
namespace {

// 64 bits wide so that products stay in range: an hour is 3,600,000,000 microseconds, more than a
// 32-bit int holds.
constexpr std::int64_t kMicrosPerSecond = 1'000'000;

std::string describe(const std::exception& e) {
    return e.what();
}

}  // namespace

const Provider<std::shared_ptr<const PinHasher>> pinHasherProvider{
    "pinHasherProvider", [](Ref&) { return std::make_shared<const PinHasher>(); }};

const Provider<std::shared_ptr<AppLockService>> appLockServiceProvider{
    "appLockServiceProvider", [](Ref& ref) {
        return std::make_shared<AppLockService>(ref.watch(secureStorageServiceProvider), *ref.watch(pinHasherProvider));
    }};

const Provider<std::shared_ptr<BiometricService>> biometricServiceProvider{
    "biometricServiceProvider", [](Ref& ref) -> std::shared_ptr<BiometricService> {
        ChannelRegistry* channels = nullptr;
        try {
            channels = ref.read(channelRegistryProvider);
        } catch (const std::exception&) {
            // No channels: the platform cannot authenticate.
        }
        return std::make_shared<ChannelBiometricService>(channels);
    }};

const NotifierProvider<AppLockController> appLockControllerProvider{"appLockControllerProvider"};

DateTime AppLockController::now() const {
    return clock_ ? clock_->now() : systemClock().now();
}

AppLockState AppLockController::build() {
    preferences_ = ref().watch(preferencesServiceProvider);
    service_ = ref().watch(appLockServiceProvider);
    biometric_ = ref().watch(biometricServiceProvider);
    clock_ = ref().watch(clockProvider);
    logger_ = ref().watch(taggedLoggerProvider(kLoggerTag));

    AppLockState s;
    s.enabled = preferences_->appLockEnabled();
    s.timeout = appLockTimeoutFromSeconds(preferences_->appLockTimeoutSeconds());
    if (s.enabled) {
        bool hasPin = true;  // a keychain that cannot be read keeps the lock on
        try {
            hasPin = service_->hasPin();
        } catch (const std::exception& e) {
            logger_->error("读取应用锁 PIN 失败，保持锁定", describe(e));
        }
        if (!hasPin) {
            // No PIN can ever match: start unlocked with the lock off, so that a new PIN can be set.
            logger_->error("应用锁已开启但钥匙串中缺少 PIN 盐值或哈希，已关闭应用锁");
            // Cleared in the state before the preference is written: if that write fails, this run
            // still starts unlocked, and the next start repeats the check.
            s.enabled = false;
            try {
                preferences_->setAppLockEnabled(false);
            } catch (const std::exception& e) {
                logger_->error("保存应用锁关闭状态失败", describe(e));
            }
        }
    }
    // Must follow the PIN check above, which may have turned enabled off; set earlier, it could
    // leave a lock that no PIN opens.
    s.locked = s.enabled;
    try {
        const auto attempts = service_->loadAttempts();
        // A stored count is capped at 4, so one more wrong PIN reaches 5 and starts the lock-out.
        s.failedAttempts = std::min(attempts.failedAttempts, kMaxFailedAttempts - 1);
        if (attempts.lockoutUntil) {
            const auto current = now();
            // Never longer than one lock-out from now, whatever the clock did meanwhile.
            const auto latest = current.microsecondsSinceEpoch() + kLockoutSeconds * kMicrosPerSecond;
            // With 20 seconds left the stored end is kept; an end one day ahead becomes now plus
            // 30 seconds; an end at or before now is dropped.
            const auto until = std::min(attempts.lockoutUntil->microsecondsSinceEpoch(), latest);
            if (until > current.microsecondsSinceEpoch())
                s.lockoutUntil = DateTime::fromMicrosecondsSinceEpoch(until, false);
        }
    } catch (const std::exception& e) {
        logger_->warning("读取 PIN 失败次数失败", describe(e));
    }
    backgroundedAt_.reset();
    return s;
}

// Changes a copy and sets it in one step, so several fields change together. Once the controller
// is unmounted the change is dropped.
void AppLockController::update(const std::function<void(AppLockState&)>& change) {
    if (!mounted()) return;
    AppLockState next = state();
    change(next);
    setState(next);
}

// A failed write is only logged: the count and the lock-out still hold in memory, but a restart
// then sees the last saved values.
void AppLockController::persistAttempts(const AppLockState& s) {
    try {
        service_->saveAttempts(PinAttempts{s.failedAttempts, s.lockoutUntil});
    } catch (const std::exception& e) {
        logger_->error("保存 PIN 失败次数失败", describe(e));
    }
}

QFuture<void> AppLockController::initialize() {
    auto weak = std::weak_ptr<NotifierBase>(weak_from_this());
    return continueOn(biometric_->isAvailable(), ref().context(), [this, weak](bool available) {
        // weak is tested before mounted(): the controller may be gone when the answer arrives, and
        // then no member may be touched. The other continuations here follow the same pattern.
        if (!weak.lock() || !mounted()) return;
        logger_->debug(std::string("检测生物识别可用性 | 可用=") + (available ? "true" : "false"));
        update([&](AppLockState& s) { s.biometricAvailable = available; });
    });
}

// The time is noted even with the lock off; handleAppResumed() decides whether it matters.
void AppLockController::handleAppBackgrounded() {
    backgroundedAt_ = now();
    logger_->debug("应用进入后台，记录时间用于自动锁屏");
}

void AppLockController::handleAppResumed() {
    // Taken and cleared before the early returns, so a departure is judged at most once and a
    // stale time cannot lock on a later resume.
    const auto at = backgroundedAt_;
    backgroundedAt_.reset();
    if (!mounted()) return;
    const auto& s = state();
    if (!s.enabled || s.locked || !at) return;
    const auto elapsedMicros = now().microsecondsSinceEpoch() - at->microsecondsSinceEpoch();
    const auto timeoutSeconds = appLockTimeoutSeconds(s.timeout);
    // With a one-minute timeout, 59.9 seconds away stays open and exactly 60 seconds locks. The
    // separate test for immediately locks even when the clock was set back and the elapsed time is
    // negative.
    const bool relock = s.timeout == AppLockTimeout::immediately || elapsedMicros >= timeoutSeconds * kMicrosPerSecond;
    logger_->debug("应用恢复前台 | 离开时长=" + intText(elapsedMicros / 1000) + "ms | 超时设置=" +
                   intText(timeoutSeconds) + "s | 是否重新锁定=" + (relock ? "true" : "false"));
    if (relock) {
        update([](AppLockState& next) { next.locked = true; });
        logger_->info("离开时间超过阈值，应用已自动锁定");
    }
}

// Clearing busy lets biometrics be asked for again even if an earlier prompt has not ended.
void AppLockController::lockNow() {
    if (!mounted() || !state().enabled) return;
    update([](AppLockState& s) {
        s.locked = true;
        s.busy = false;
    });
    logger_->info("已立即锁定应用");
}

// The stored PIN data is read on the calling thread; only the check itself goes to the worker. A
// read error comes back as a failed future, while a missing PIN gives plain false, which the
// callers count as a wrong try.
QFuture<bool> AppLockController::verifyPin(const std::string& pin) {
    std::optional<AppLockService::StoredPin> stored;
    try {
        stored = service_->storedPin();
    } catch (...) {
        return failedFuture<bool>(std::current_exception());
    }
    if (!stored) return readyFuture(false);
    auto service = service_;
    return QtConcurrent::run([service, stored = *stored, pin] { return service->verify(stored, pin); });
}

// Shared end of a successful PIN or biometric unlock. Besides opening the application it clears
// the failed tries and any lock-out, and saves that, so a restart does not bring them back.
void AppLockController::unlock() {
    backgroundedAt_.reset();
    update([](AppLockState& s) {
        s.locked = false;
        s.busy = false;
        s.failedAttempts = 0;
        s.lockoutUntil.reset();
    });
    if (mounted()) persistAttempts(state());
}

// Tries one to four only raise the count. On the fifth, n is 5: the lock-out end becomes now plus
// 30 seconds and the count returns to 0, so five fresh tries follow once it has passed.
void AppLockController::registerFailure() {
    if (!mounted()) return;
    const int n = state().failedAttempts + 1;
    if (n < kMaxFailedAttempts) {
        update([n](AppLockState& s) { s.failedAttempts = n; });
        logger_->warning("PIN 校验失败 | 已失败=" + intText(n) + "/" + intText(kMaxFailedAttempts));
    } else {
        const auto until = DateTime::fromMicrosecondsSinceEpoch(
            now().microsecondsSinceEpoch() + kLockoutSeconds * kMicrosPerSecond, false);
        update([until](AppLockState& s) {
            s.failedAttempts = 0;
            s.lockoutUntil = until;
        });
        logger_->warning("PIN 连续失败 " + intText(n) + " 次，已临时锁定 " + intText(kLockoutSeconds) +
                         "s");
    }
    persistAttempts(state());
}

// During a lock-out the PIN is refused before any hashing, and the try is not counted, so trying
// again does not lengthen the wait.
QFuture<bool> AppLockController::unlockWithPin(const QString& pin) {
    if (isLockedOut()) {
        logger_->warning("应用锁处于临时锁定状态，拒绝 PIN 解锁");
        return readyFuture(false);
    }
    auto weak = std::weak_ptr<NotifierBase>(weak_from_this());
    return continueOn(verifyPin(pin.toStdString()), ref().context(), [this, weak](bool ok) {
        if (!weak.lock() || !mounted()) return false;
        if (ok) {
            logger_->info("应用锁已通过 PIN 解锁");
            unlock();
            return true;
        }
        registerFailure();
        return false;
    });
}

// The check behind disableWithPin() and changePin(). Wrong PINs count towards the same lock-out as
// unlocking, but a right one leaves the count alone.
QFuture<bool> AppLockController::verifySensitivePin(const std::string& pin) {
    if (isLockedOut()) {
        logger_->warning("应用锁处于临时锁定状态，拒绝敏感操作");
        return readyFuture(false);
    }
    auto weak = std::weak_ptr<NotifierBase>(weak_from_this());
    return continueOn(verifyPin(pin), ref().context(), [this, weak](bool ok) {
        if (!weak.lock() || !mounted()) return false;
        if (!ok) registerFailure();
        return ok;
    });
}

QFuture<bool> AppLockController::authenticateWithBiometrics(const QString& reason) {
    const auto& s = state();
    if (!s.biometricAvailable || s.busy) {
        logger_->debug(std::string("跳过生物识别 | 可用=") + (s.biometricAvailable ? "true" : "false") +
                       " | 处理中=" + (s.busy ? "true" : "false"));
        return readyFuture(false);
    }
    // Set before the prompt opens, so a second call made meanwhile is turned away above.
    update([](AppLockState& next) { next.busy = true; });
    auto weak = std::weak_ptr<NotifierBase>(weak_from_this());
    return continueOn(biometric_->authenticate(reason), ref().context(), [this, weak](bool ok) {
        if (!weak.lock() || !mounted()) return false;
        if (ok) {
            logger_->info("应用锁已通过生物识别解锁");
            unlock();
        } else {
            logger_->warning("生物识别解锁失败");
            update([](AppLockState& s) { s.busy = false; });
        }
        return ok;
    });
}

// Asks for no current PIN, so an existing one is replaced. The worker gets its own hasher and
// text, and nothing is stored until its result is back on the controller's context.
QFuture<void> AppLockController::enable(const QString& pin) {
    auto hasher = service_->hasher();
    const auto text = pin.toStdString();
    struct Derived {
        std::string salt;
        std::string hash;
    };
    auto derived = QtConcurrent::run([hasher, text] {
        const auto salt = hasher.generateSalt();
        return Derived{salt, hasher.hash(text, salt)};
    });
    auto weak = std::weak_ptr<NotifierBase>(weak_from_this());
    return continueOn(derived, ref().context(), [this, weak](const Derived& d) {
        if (!weak.lock() || !mounted()) return;
        // The PIN is stored before the preference is switched on: if storing throws, the lock is
        // not left on without a PIN.
        service_->storePin(d.salt, d.hash);
        preferences_->setAppLockEnabled(true);
        update([](AppLockState& s) {
            s.enabled = true;
            s.locked = false;
            s.failedAttempts = 0;
            s.lockoutUntil.reset();
        });
        persistAttempts(state());
        logger_->info("应用锁已开启，PIN 设置完成");
    });
}

QFuture<bool> AppLockController::disableWithPin(const QString& pin) {
    auto weak = std::weak_ptr<NotifierBase>(weak_from_this());
    return continueOn(verifySensitivePin(pin.toStdString()), ref().context(), [this, weak](bool ok) {
        if (!weak.lock() || !mounted()) return false;
        if (!ok) {
            logger_->warning("关闭应用锁失败：PIN 校验未通过");
            return false;
        }
        // The PIN goes first: if the preference write then fails, build() finds a lock without a
        // PIN at the next start and turns it off.
        service_->clearPin();
        preferences_->setAppLockEnabled(false);
        update([](AppLockState& s) {
            s.enabled = false;
            s.locked = false;
            s.failedAttempts = 0;
            s.lockoutUntil.reset();
        });
        persistAttempts(state());
        logger_->info("应用锁已关闭，PIN 已清除");
        return true;
    });
}

// Two steps chained into one future: the current PIN is checked, and only then is the new one
// hashed with a fresh salt and stored. The new PIN is copied up front because the reference may
// not outlive the call.
QFuture<bool> AppLockController::changePin(const QString& currentPin, const QString& newPin) {
    auto weak = std::weak_ptr<NotifierBase>(weak_from_this());
    auto hasher = service_->hasher();
    const auto next = newPin.toStdString();
    return continueOn(verifySensitivePin(currentPin.toStdString()), ref().context(),
                      [this, weak, hasher, next](bool ok) -> QFuture<bool> {
                          if (!weak.lock() || !mounted()) return readyFuture(false);
                          if (!ok) {
                              logger_->warning("修改 PIN 失败：当前 PIN 校验未通过");
                              return readyFuture(false);
                          }
                          auto derived = QtConcurrent::run([hasher, next] {
                              const auto salt = hasher.generateSalt();
                              return std::make_pair(salt, hasher.hash(next, salt));
                          });
                          return continueOn(derived, ref().context(),
                                            [this, weak](const std::pair<std::string, std::string>& d) {
                                                if (!weak.lock() || !mounted()) return false;
                                                service_->storePin(d.first, d.second);
                                                logger_->info("应用锁 PIN 已更新");
                                                return true;
                                            });
                      });
}

// The next resume is judged by the new timeout. The preference holds seconds, which build() turns
// back into the enum value.
void AppLockController::setLockTimeout(AppLockTimeout timeout) {
    update([timeout](AppLockState& s) { s.timeout = timeout; });
    preferences_->setAppLockTimeoutSeconds(appLockTimeoutSeconds(timeout));
    logger_->info("已更新自动锁屏时间 | " + intText(appLockTimeoutSeconds(timeout)) + "s");
}

}  // namespace qv
