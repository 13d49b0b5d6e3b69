#pragma once

// A provider container for the app lock: preferences and keychain in memory (kept across
// containers, as across restarts), a fake clock and a scriptable biometric service.

#include "core/logging/app_logger.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/security/pin_hasher.h"
#include "core/security/secure_storage_service.h"
#include "core/security/secure_store.h"
#include "support/in_memory_secure_store.h"
#include "platform/channels/channel_registry.h"
#include "platform/security/app_lock_controller.h"
#include "platform/security/biometric_service.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/provider.h"
#include "support/fake_clock.h"

#include <QTest>

#include <memory>
#include <stdexcept>
#include <vector>

namespace qv::testing {

class FakeBiometricService : public BiometricService {
public:
    bool available = false;
    bool answer = false;
    int prompts = 0;
    // When set, authenticate() stays pending until a test finishes it with `complete`.
    bool hold = false;
    QFutureInterface<bool> pending;

    QFuture<bool> isAvailable() override { return readyFuture(available); }
    QFuture<bool> authenticate(const QString&) override {
        ++prompts;
        if (!hold) return readyFuture(answer);
        pending = QFutureInterface<bool>();
        pending.reportStarted();
        return pending.future();
    }
    void complete(bool result) {
        pending.reportResult(result);
        pending.reportFinished();
    }
};

// Waits (running the event loop) until the future has finished, then gives its result.
template <class T>
T awaitResult(QFuture<T> future) {
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 10000)) throw std::runtime_error("future never finished");
    return future.result();
}
inline void awaitDone(QFuture<void> future) {
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 10000)) throw std::runtime_error("future never finished");
}

struct AppLockEnvironment {
    std::shared_ptr<InMemoryPreferencesStore> preferencesStore = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<testing::InMemorySecureStore> keychain = std::make_shared<testing::InMemorySecureStore>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeBiometricService> biometric = std::make_shared<FakeBiometricService>();
    ChannelRegistry channels;
    // A quicker derivation keeps tests fast; the count itself is tested with the hasher.
    int iterations = 1000;

    std::shared_ptr<PreferencesService> preferences() {
        if (!preferences_) {
            preferences_ = std::shared_ptr<PreferencesService>(
                PreferencesService::create(preferencesStore, AppLogger("Quenval.test")));
        }
        return preferences_;
    }
    // Forgets the loaded preferences, as a restart does (the store keeps them).
    void restart() { preferences_.reset(); }

    std::vector<ProviderOverride> overrides() {
        auto prefs = preferences();
        auto storage = std::make_shared<SecureStorageService>(keychain);
        auto clockPtr = std::static_pointer_cast<const Clock>(clock);
        auto bio = std::static_pointer_cast<BiometricService>(biometric);
        auto* registry = &channels;
        const int n = iterations;
        return {
            preferencesServiceProvider.overrideWith([prefs](Ref&) { return prefs; }),
            secureStorageServiceProvider.overrideWith([storage](Ref&) { return storage; }),
            clockProvider.overrideWith([clockPtr](Ref&) { return clockPtr; }),
            biometricServiceProvider.overrideWith([bio](Ref&) { return bio; }),
            channelRegistryProvider.overrideWith([registry](Ref&) { return registry; }),
            pinHasherProvider.overrideWith([n](Ref&) { return std::make_shared<const PinHasher>(n); }),
        };
    }

private:
    std::shared_ptr<PreferencesService> preferences_;
};

}  // namespace qv::testing
