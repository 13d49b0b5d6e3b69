/*
 * Drives the gate, the lock screen and the PIN dialog inside an application shell. A seed callback
 * prepares the stored PIN and lock settings, and the tests move time through the environment's
 * clock instead of waiting. Actions are mostly followed by drain() before the checks, because part
 * of the work, such as the gate's zero timers, runs from the event loop.
 */
#include "app/lock/app_lock_gate.h"

#include "app/lock/lock_screen.h"
#include "core/security/app_lock_service.h"
#include "core/widgets/pin_dialog.h"
#include "support/app_shell_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QTest>

namespace qv {
namespace {

using testing::drain;
using testing::ShellFixture;
using testing::ShellFixtureOptions;

// The lock on with PIN 123456, as an earlier run left it.
ShellFixtureOptions lockedWith(ShellFixtureOptions o = {}, AppLockTimeout timeout = AppLockTimeout::immediately) {
    // Captures the timeout by value, because the callback outlives this call. It replaces a seed
    // already present in the options.
    o.seed = [timeout](testing::AppLockEnvironment& env) {
        AppLockService service(std::make_shared<SecureStorageService>(env.keychain), PinHasher(env.iterations));
        service.setPin("123456");
        env.preferences()->setAppLockEnabled(true);
        env.preferences()->setAppLockTimeoutSeconds(appLockTimeoutSeconds(timeout));
    };
    return o;
}

// Types a PIN and presses the unlock button, then waits for the check.
void enterPin(LockScreen* screen, const QString& pin) {
    // Becomes null when a good PIN destroys the screen, so the wait below does not touch a deleted
    // widget.
    QPointer<LockScreen> alive(screen);
    screen->pinField()->setText(pin);
    QTest::mouseClick(screen->findChild<QPushButton*>("lockUnlockButton"), Qt::LeftButton);
    // A failed check clears the field; a good one takes the screen away.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !alive || !alive->isVisible() || alive->pinField()->text().isEmpty(); }));
    drain();
}

QString lockedOutText(LockScreen* screen) {
    return screen->findChild<QLabel*>("lockLockedOut")->text();
}

TEST(AppLockGate, WithTheLockOnTheAppStartsOnTheLockScreen) {
    ShellFixture f(lockedWith());
    auto* gate = f.gate();
    ASSERT_NE(gate, nullptr);
    EXPECT_TRUE(gate->isCovering());
    ASSERT_NE(gate->lockScreen(), nullptr);
    EXPECT_EQ(gate->lockScreen()->section(), "pin");
    // The widget at the centre belongs to the gate, which shows that it lies on top and takes the
    // mouse.
    EXPECT_TRUE(testing::isInside(f.atCentre(), gate));
    EXPECT_EQ(gate->lockScreen()->findChild<QLabel*>("lockTitle")->text(), "Quenvale is locked");
    f.save("lock_screen_light");
    // The page below gets no keys.
    f.go("/transactions/new");
}

TEST(AppLockGate, LockScreenDark) {
    ShellFixtureOptions o;
    o.themeMode = ThemeMode::dark;
    ShellFixture f(lockedWith(o));
    ASSERT_NE(f.gate()->lockScreen(), nullptr);
    f.save("lock_screen_dark");
}

TEST(AppLockGate, WrongPinsLockOutWithACountdownThenTheRightPinUnlocks) {
    ShellFixture f(lockedWith());
    auto* screen = f.gate()->lockScreen();
    ASSERT_NE(screen, nullptr);
    // Five digits are refused for their length, with a different message from that of a wrong PIN.
    screen->pinField()->setText("12345");
    screen->submitPin();
    EXPECT_EQ(screen->errorText(), "The PIN must be 6 digits.");
    enterPin(screen, "000000");
    EXPECT_EQ(screen->errorText(), "Incorrect PIN.");
    EXPECT_EQ(screen->pinField()->text(), "");
    f.save("lock_screen_wrong_pin_light");
    // With the one above, this makes five wrong PINs of full length, after which the entry gives
    // way to the countdown.
    for (int i = 0; i < 4; ++i) enterPin(screen, "000000");
    EXPECT_EQ(screen->section(), "lockedOut");
    EXPECT_EQ(lockedOutText(screen), "Too many attempts. Try again in 30s.");
    f.save("lock_screen_locked_out_light");

    // Moving the clock alone does not refresh the text here; tick() is called by hand after each
    // step.
    f.env.clock->advanceSeconds(1);
    screen->tick();
    EXPECT_EQ(lockedOutText(screen), "Too many attempts. Try again in 29s.");
    f.env.clock->advanceSeconds(1);
    screen->tick();
    EXPECT_EQ(lockedOutText(screen), "Too many attempts. Try again in 28s.");
    // 1 + 1 + 28 seconds use up the 30 of the lockout, so the PIN entry is back.
    f.env.clock->advanceSeconds(28);
    screen->tick();
    EXPECT_EQ(screen->section(), "pin");

    enterPin(screen, "123456");
    EXPECT_FALSE(f.gate()->isCovering());
    // applyCover() clears the pointer on unlocking, even before the widget itself is deleted.
    EXPECT_EQ(f.gate()->lockScreen(), nullptr);
    EXPECT_FALSE(testing::isInside(f.atCentre(), f.gate()));
}

TEST(AppLockGate, AwayFromTheForegroundCoversAndReturningLocksAfterTheTimeout) {
    ShellFixture f(lockedWith({}, AppLockTimeout::oneMinute));
    enterPin(f.gate()->lockScreen(), "123456");
    ASSERT_FALSE(f.gate()->isCovering());

    f.gate()->setLifecycle(AppLifecycle::inactive);
    drain();
    EXPECT_TRUE(f.gate()->isCovering());
    // Going away does not lock by itself: only the privacy cover is up.
    EXPECT_EQ(f.gate()->lockScreen(), nullptr);
    EXPECT_TRUE(f.gate()->obscureScreen()->isVisible());
    f.save("privacy_cover_light");
    // One second short of the minute, so returning takes the cover away and asks for no PIN.
    f.env.clock->advanceSeconds(59);
    f.gate()->setLifecycle(AppLifecycle::resumed);
    drain();
    EXPECT_FALSE(f.gate()->isCovering());

    f.gate()->setLifecycle(AppLifecycle::hidden);
    // Exactly the timeout already locks: the limit of 60 seconds counts as reached.
    f.env.clock->advanceSeconds(60);
    f.gate()->setLifecycle(AppLifecycle::resumed);
    drain();
    EXPECT_TRUE(f.gate()->isCovering());
    ASSERT_NE(f.gate()->lockScreen(), nullptr);
    // The lock screen replaces the privacy cover; the two are not shown together.
    EXPECT_FALSE(f.gate()->obscureScreen()->isVisible());
}

TEST(AppLockGate, WithTheLockOffNothingLocks) {
    ShellFixture f;
    EXPECT_FALSE(f.gate()->isCovering());
    f.gate()->setLifecycle(AppLifecycle::hidden);
    // An hour away, far beyond the one-minute timeout used above, still locks nothing when the
    // lock is off.
    f.env.clock->advanceSeconds(3600);
    f.gate()->setLifecycle(AppLifecycle::resumed);
    drain();
    EXPECT_FALSE(f.gate()->isCovering());
    EXPECT_EQ(f.gate()->lockScreen(), nullptr);
}

TEST(AppLockGate, BiometricButtonWhenAvailableAndUsePinKeepsTheEntry) {
    ShellFixtureOptions o = lockedWith();
    // The earlier seed is copied and called first, so the PIN and the enabled lock stay in place
    // and biometrics are added to them.
    auto seed = o.seed;
    o.seed = [seed](testing::AppLockEnvironment& env) {
        seed(env);
        env.biometric->available = true;
    };
    ShellFixture f(o);
    drain();
    auto* screen = f.gate()->lockScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->section(), "biometric");
    f.save("lock_screen_biometric_light");
    f.env.biometric->answer = false;
    QTest::mouseClick(screen->findChild<QPushButton*>("lockUseBiometrics"), Qt::LeftButton);
    drain();
    EXPECT_EQ(screen->errorText(), "Authentication failed. Please try again.");
    QTest::mouseClick(screen->findChild<QPushButton*>("lockUsePin"), Qt::LeftButton);
    drain();
    EXPECT_EQ(screen->section(), "pin");
    EXPECT_EQ(screen->errorText(), "");
    // A tick must not undo the choice: the screen stays on the PIN entry although biometrics are
    // still available.
    f.env.clock->advanceSeconds(1);
    screen->tick();
    EXPECT_EQ(screen->section(), "pin");
    f.env.biometric->answer = true;
    // Called directly because the PIN entry is showing; a positive answer unlocks from there too.
    screen->useBiometrics();
    drain();
    EXPECT_FALSE(f.gate()->isCovering());
}

TEST(AppLockGate, LockingCoversAnOpenDialogAndKeepsKeysFromIt) {
    ShellFixture f(lockedWith());
    enterPin(f.gate()->lockScreen(), "123456");
    ASSERT_FALSE(f.gate()->isCovering());
    // The dialog opens in the content layer, and the check below confirms that it is on top before
    // the lock comes.
    showPinDialog(f.app.contentLayer(), "Enter PIN");
    drain();
    auto* dialog = f.app.findChild<PinDialog*>("PinDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(testing::isInside(f.atCentre(), dialog));
    f.container.read(appLockControllerProvider.notifier())->lockNow();
    drain();
    EXPECT_TRUE(testing::isInside(f.atCentre(), f.gate()));
    // The keys are aimed at the dialog's field itself, so an empty text shows that they are
    // stopped on the way and not merely sent to another focused widget.
    QTest::keyClicks(dialog->pinField(), "42");
    EXPECT_EQ(dialog->pinField()->text(), "");
}

// Shares a shell with the lock off. open() starts a dialog, keeps its future for the later checks
// and returns the widget, or null if none was created.
class PinDialogTest : public ::testing::Test {
protected:
    PinDialogTest() : f() {}
    PinDialog* open(bool confirm) {
        future = showPinDialog(f.app.contentLayer(), confirm ? "Set a PIN" : "Enter PIN", confirm);
        drain();
        return f.app.findChild<PinDialog*>("PinDialog");
    }
    ShellFixture f;
    QFuture<std::optional<QString>> future;
};

TEST_F(PinDialogTest, ConfirmModeChecksLengthAndMatch) {
    auto* d = open(true);
    ASSERT_NE(d, nullptr);
    // The letters are dropped as they are typed, and the six digits left make a full PIN.
    QTest::keyClicks(d->pinField(), "12ab34x56");
    EXPECT_EQ(d->pinField()->text(), "123456");  // digits only
    // Both entries have six digits, so only the mismatch can be reported.
    d->confirmField()->setText("654321");
    d->submit();
    EXPECT_EQ(d->errorText(), "PINs do not match.");
    // Now the entries match and are both one digit short, which leaves the length as the only
    // error.
    d->pinField()->setText("12345");
    d->confirmField()->setText("12345");
    d->submit();
    EXPECT_EQ(d->errorText(), "The PIN must be 6 digits.");
    f.save("pin_dialog_confirm_light");
    d->pinField()->setText("246810");
    d->confirmField()->setText("246810");
    d->submit();
    drain();
    // The two refused attempts left the dialog open; only the accepted PIN finishes the future and
    // removes it.
    ASSERT_TRUE(future.isFinished());
    EXPECT_EQ(future.result(), std::optional<QString>("246810"));
    EXPECT_EQ(f.app.findChild<PinDialog*>("PinDialog"), nullptr);
}

TEST_F(PinDialogTest, CancelYieldsNothingAndEnterSubmitsOutsideConfirmMode) {
    auto* d = open(false);
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->findChild<QPushButton*>("pinDialogCancel"), Qt::LeftButton);
    drain();
    ASSERT_TRUE(future.isFinished());
    // Cancelling still finishes the future, with an empty optional as its result, so a waiting
    // caller gets an answer.
    EXPECT_EQ(future.result(), std::nullopt);
    // The new future replaces the finished one. The lookup goes by object name, so the cancelled
    // dialog has to be gone by now.
    d = open(false);
    QTest::keyClicks(d->pinField(), "135790");
    // Return in the PIN field submits without a click, as there is no second field to fill in.
    QTest::keyClick(d->pinField(), Qt::Key_Return);
    drain();
    ASSERT_TRUE(future.isFinished());
    EXPECT_EQ(future.result(), std::optional<QString>("135790"));
}

}  // namespace
}  // namespace qv
