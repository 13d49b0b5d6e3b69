/*
 * Drives the real controller through a provider container whose overrides supply test stores, a
 * clock moved by hand and fake biometrics. The environment outlives the container, so restart()
 * shows what a new process would read from the keychain and the preferences. A case calls start()
 * or enableWith() first, since there is no container before that, and waits for a future's result
 * before checking what it changed.
 */
#include "platform/security/app_lock_controller.h"

#include "core/security/app_lock_service.h"
#include "support/app_lock_fixture.h"
#include "core/logging/log_level.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using testing::AppLockEnvironment;
using testing::awaitDone;
using testing::awaitResult;

// env is declared before container, so the container is destroyed first, while the stores it uses
// still exist.
class AppLockControllerTest : public ::testing::Test {
protected:
    void start() { container = std::make_unique<ProviderContainer>(env.overrides()); }
    // A new process over the same stores.
    void restart() {
        container.reset();
        env.restart();
        start();
    }
    std::shared_ptr<AppLockController> lock() { return container->read(appLockControllerProvider.notifier()); }
    AppLockState state() { return container->read(appLockControllerProvider); }
    // A failed ASSERT here only leaves this helper; the test itself goes on.
    void enableWith(const char* pin) {
        start();
        awaitDone(lock()->enable(pin));
        ASSERT_TRUE(state().enabled);
    }
    bool unlock(const char* pin) { return awaitResult(lock()->unlockWithPin(pin)); }

    AppLockEnvironment env;
    std::unique_ptr<ProviderContainer> container;
};

// Checks both kinds of start: a fresh environment opens unlocked, and one with a stored PIN opens
// locked.
TEST_F(AppLockControllerTest, StartsLockedExactlyWhenTheLockIsOn) {
    start();
    EXPECT_FALSE(state().enabled);
    EXPECT_FALSE(state().locked);
    awaitDone(lock()->enable("123456"));
    EXPECT_TRUE(state().enabled);
    EXPECT_FALSE(state().locked);  // enabling leaves the application unlocked
    EXPECT_TRUE(env.preferences()->appLockEnabled());
    restart();
    EXPECT_TRUE(state().enabled);
    EXPECT_TRUE(state().locked);
    EXPECT_TRUE(unlock("123456"));
    EXPECT_FALSE(state().locked);
}

TEST_F(AppLockControllerTest, FourWrongThenRightUnlocksAndResetsTheCount) {
    enableWith("123456");
    lock()->lockNow();
    // Four is the highest count that still allows a try; the right PIN as the fifth succeeds and
    // clears it.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_FALSE(unlock("000000"));
        EXPECT_EQ(state().failedAttempts, i);
    }
    EXPECT_TRUE(unlock("123456"));
    EXPECT_EQ(state().failedAttempts, 0);
    EXPECT_FALSE(state().locked);
}

TEST_F(AppLockControllerTest, FiveWrongPinsLockOutForThirtySecondsWithoutCountingFurtherTries) {
    enableWith("123456");
    lock()->lockNow();
    testing::LogCapture log;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(unlock("999999"));
    // The fifth failure moves the count back to 0 and sets the end instead.
    EXPECT_EQ(state().failedAttempts, 0);
    ASSERT_TRUE(state().lockoutUntil);
    EXPECT_TRUE(lock()->isLockedOut());
    EXPECT_EQ(lock()->lockoutRemainingSeconds(), 30);
    EXPECT_EQ(log.startingWith("PIN 连续失败 5 次，已临时锁定 30s").size(), 1u);
    // Even the right PIN is refused inside the lock-out, and nothing is counted.
    EXPECT_FALSE(unlock("123456"));
    EXPECT_EQ(state().failedAttempts, 0);
    EXPECT_EQ(log.startingWith("应用锁处于临时锁定状态，拒绝 PIN 解锁").size(), 1u);
    env.clock->advanceMilliseconds(1500);
    // 28.5 seconds remain, and the fraction is dropped.
    EXPECT_EQ(lock()->lockoutRemainingSeconds(), 28);
    env.clock->advanceMilliseconds(28500);
    // Exactly 30 seconds have passed, so the end itself no longer counts as locked out.
    EXPECT_FALSE(lock()->isLockedOut());
    EXPECT_TRUE(unlock("123456"));
    EXPECT_FALSE(state().lockoutUntil);
}

TEST_F(AppLockControllerTest, FailuresAndLockOutSurviveARebuiltController) {
    enableWith("123456");
    // Three wrong PINs before the restart and two after it make five, so the lock-out shows that
    // the count was restored and continued. Ten seconds on, a second restart must still find 20 of
    // the 30 seconds left.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(unlock("111111"));
    restart();
    EXPECT_EQ(state().failedAttempts, 3);
    EXPECT_FALSE(unlock("111111"));
    EXPECT_FALSE(unlock("111111"));
    EXPECT_TRUE(lock()->isLockedOut());
    env.clock->advanceSeconds(10);
    restart();
    EXPECT_TRUE(state().locked);
    EXPECT_TRUE(lock()->isLockedOut());
    EXPECT_EQ(lock()->lockoutRemainingSeconds(), 20);
    EXPECT_FALSE(unlock("123456"));
    env.clock->advanceSeconds(20);
    restart();
    EXPECT_FALSE(lock()->isLockedOut());
    EXPECT_TRUE(unlock("123456"));
    restart();
    EXPECT_EQ(state().failedAttempts, 0);
    EXPECT_FALSE(state().lockoutUntil);
}

TEST_F(AppLockControllerTest, ARestoredLockOutNeverOutlastsOneLockOut) {
    enableWith("123456");
    // A clock that was set back makes the stored end lie far ahead.
    AppLockService service(std::make_shared<SecureStorageService>(env.keychain), PinHasher(1000));
    // The saved end lies 86,400 seconds ahead; build() cuts it to 30.
    service.saveAttempts(
        {0, DateTime::fromMicrosecondsSinceEpoch(env.clock->now().microsecondsSinceEpoch() + 86'400'000'000LL, false)});
    restart();
    EXPECT_EQ(lock()->lockoutRemainingSeconds(), 30);
}

TEST_F(AppLockControllerTest, LockOnWithoutStoredPinStartsWithTheLockOff) {
    // Switched on before start(), so the controller meets a lock that has no PIN in the keychain.
    env.preferences()->setAppLockEnabled(true);
    testing::LogCapture log;
    start();
    EXPECT_FALSE(state().enabled);
    EXPECT_FALSE(state().locked);
    EXPECT_FALSE(env.preferences()->appLockEnabled());
    bool errorLogged = false;
    for (const auto& r : log.records()) errorLogged |= r.level >= log_level::kSevere;
    EXPECT_TRUE(errorLogged);
    // The user can set a new PIN.
    awaitDone(lock()->enable("222222"));
    lock()->lockNow();
    EXPECT_TRUE(unlock("222222"));
}

TEST_F(AppLockControllerTest, AutoLockFollowsTheTimeout) {
    enableWith("123456");
    // Immediately: any time away locks.
    lock()->handleAppBackgrounded();
    // The clock has not been moved, so even zero time away locks.
    lock()->handleAppResumed();
    EXPECT_TRUE(state().locked);
    EXPECT_TRUE(unlock("123456"));

    lock()->setLockTimeout(AppLockTimeout::oneMinute);
    EXPECT_EQ(env.preferences()->appLockTimeoutSeconds(), 60);
    lock()->handleAppBackgrounded();
    // 59.9 seconds is just under the limit; the 60 seconds tried next meet it exactly.
    env.clock->advanceMilliseconds(59900);
    lock()->handleAppResumed();
    EXPECT_FALSE(state().locked);
    lock()->handleAppBackgrounded();
    env.clock->advanceSeconds(60);
    lock()->handleAppResumed();
    EXPECT_TRUE(state().locked);
    // A resume without a recorded departure does nothing.
    EXPECT_TRUE(unlock("123456"));
    env.clock->advanceSeconds(600);
    lock()->handleAppResumed();
    EXPECT_FALSE(state().locked);
    // The latest departure counts.
    lock()->handleAppBackgrounded();
    env.clock->advanceSeconds(50);
    lock()->handleAppBackgrounded();
    // 100 seconds after the first departure but 50 after the second, which is under the one-minute
    // limit.
    env.clock->advanceSeconds(50);
    lock()->handleAppResumed();
    EXPECT_FALSE(state().locked);
}

TEST_F(AppLockControllerTest, WithTheLockOffNothingEverLocks) {
    start();
    lock()->handleAppBackgrounded();
    env.clock->advanceSeconds(3600);
    lock()->handleAppResumed();
    lock()->lockNow();
    // Both the hour away and lockNow() stop at the check of enabled.
    EXPECT_FALSE(state().locked);
}

TEST_F(AppLockControllerTest, SensitiveOperationsCountTowardsTheSameLockOut) {
    enableWith("123456");
    EXPECT_FALSE(awaitResult(lock()->disableWithPin("000000")));
    EXPECT_FALSE(awaitResult(lock()->changePin("000000", "654321")));
    EXPECT_EQ(state().failedAttempts, 2);
    EXPECT_TRUE(awaitResult(lock()->changePin("123456", "654321")));
    EXPECT_EQ(state().failedAttempts, 2);  // a successful check does not reset the count
    lock()->lockNow();
    // The PIN is now 654321, so the old one is wrong: with the two failures above, these three
    // make five.
    EXPECT_FALSE(unlock("123456"));
    EXPECT_FALSE(unlock("123456"));
    EXPECT_FALSE(unlock("123456"));
    EXPECT_TRUE(lock()->isLockedOut());
    EXPECT_FALSE(awaitResult(lock()->disableWithPin("654321")));  // refused while locked out
    env.clock->advanceSeconds(30);
    EXPECT_TRUE(awaitResult(lock()->disableWithPin("654321")));
    EXPECT_FALSE(state().enabled);
    // Nothing may stay behind in the keychain, neither the PIN nor a record of attempts.
    EXPECT_TRUE(env.keychain->snapshot().empty());
    EXPECT_FALSE(env.preferences()->appLockEnabled());
}

TEST_F(AppLockControllerTest, BiometricsUnlockOnlyWhenAvailableAndOnePromptAtATime) {
    env.biometric->available = true;
    enableWith("123456");
    lock()->lockNow();
    // The fake is available, but the state learns that only from initialize(), so no prompt opens.
    EXPECT_FALSE(awaitResult(lock()->authenticateWithBiometrics("Unlock")));  // not asked yet
    EXPECT_EQ(env.biometric->prompts, 0);
    awaitDone(lock()->initialize());
    EXPECT_TRUE(state().biometricAvailable);

    // Holding the prompt open leaves busy set, so the second request returns false without a
    // second prompt. Ending it with a no clears busy and keeps the lock.
    env.biometric->hold = true;
    auto first = lock()->authenticateWithBiometrics("Unlock");
    EXPECT_TRUE(state().busy);
    EXPECT_FALSE(awaitResult(lock()->authenticateWithBiometrics("Unlock")));
    EXPECT_EQ(env.biometric->prompts, 1);
    env.biometric->complete(false);
    EXPECT_FALSE(awaitResult(first));
    EXPECT_FALSE(state().busy);
    EXPECT_TRUE(state().locked);

    env.biometric->hold = false;
    env.biometric->answer = true;
    EXPECT_TRUE(awaitResult(lock()->authenticateWithBiometrics("Unlock")));
    EXPECT_FALSE(state().locked);
}

}  // namespace
}  // namespace qv
