/*
 * Covers the root view with the lock screen while the state is locked, or with the privacy cover
 * while the application is away. The lock state arrives in build(), and application and window
 * events reach setLifecycle() through eventFilter(). Both paths end in applyCover(), which decides
 * what shows and whether input is held back.
 */
#include "app/lock/app_lock_gate.h"

#include <QLoggingCategory>

#include "app/lock/lock_screen.h"
#include "app/shell/app_shell.h"
#include "app/shell/input_barrier.h"
#include "platform/security/app_lock_controller.h"
#include "platform/security/screen_guard.h"

#include <QApplication>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace qv {
namespace {
Q_LOGGING_CATEGORY(lockGateLog, "quenvale.lock")
}  // namespace

AppLockGate::AppLockGate(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("AppLockGate");
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFocusPolicy(Qt::StrongFocus);
    obscure_ = new ObscureScreen(this);
    obscure_->hide();
    barrier_ = new InputBarrier(this);
    // A filter on the application sees the events of its objects, so window state changes arrive
    // without a filter on the window itself.
    qApp->installEventFilter(this);
}

AppLockGate::~AppLockGate() {
    // The application object may already be gone when the gate is destroyed.
    if (qApp) qApp->removeEventFilter(this);
}

LockScreen* AppLockGate::lockScreen() const {
    return lockScreen_;
}

bool AppLockGate::isCovering() const {
    return locked_ || !obscure_->isHidden();
}

void AppLockGate::build() {
    const auto state = watch(appLockControllerProvider);
    const bool wasLocked = locked_;
    locked_ = state.locked;
    if (locked_ && !wasLocked) {
        // Locking takes over from the privacy cover once the lock screen is up.
        QPointer<AppLockGate> self(this);
        // Runs from the event loop, after applyCover() below has shown the lock screen. With
        // obscured_ cleared, covering depends on locked_ alone until the next lifecycle change.
        QTimer::singleShot(0, this, [self] {
            if (self && self->obscured_) {
                self->obscured_ = false;
                self->applyCover();
            }
        });
    }
    applyCover();
    if (!initialized_) {
        initialized_ = true;
        // build() runs again on state changes, so the flag keeps this to one call. The timer
        // starts the controllers after build() has returned.
        QTimer::singleShot(0, this, &AppLockGate::afterFirstFrame);
    }
}

void AppLockGate::afterFirstFrame() {
    try {
        container().read(appLockControllerProvider.notifier())->initialize();
    } catch (const std::exception&) {
        // Without biometrics the PIN entry is shown.
    }
    // A separate try block, so a failure of the lock controller does not keep screen protection
    // from starting.
    try {
        container().read(screenProtectionControllerProvider.notifier())->initialize();
    } catch (const std::exception&) {
        // Screen protection failures never reach the user.
    }
}

void AppLockGate::applyCover() {
    if (locked_) {
        if (!lockScreen_) {
            lockScreen_ = new LockScreen(this);
            lockScreen_->setGeometry(rect());
        }
        lockScreen_->show();
        lockScreen_->raise();
    } else if (lockScreen_) {
        lockScreen_->hide();
        // Deletion waits for the event loop, so a handler of the lock screen still on the stack
        // can finish. Clearing the pointer at once makes the next lock create a new screen.
        lockScreen_->deleteLater();
        lockScreen_ = nullptr;
    }
    const bool obscure = !locked_ && obscured_ && lifecycle_ != AppLifecycle::resumed;
    obscure_->setGeometry(rect());
    obscure_->setVisible(obscure);
    if (obscure) obscure_->raise();
    const bool covering = locked_ || obscure;
    // While nothing covers, the mouse passes through the gate to the pages below.
    setAttribute(Qt::WA_TransparentForMouseEvents, !covering);
    barrier_->setActive(covering);
    if (covering) raise();
}

void AppLockGate::setLifecycle(AppLifecycle state) {
    // Only an unchanged state is dropped: going from inactive to hidden reports to the controller
    // as backgrounded a second time.
    if (state == lifecycle_) return;
    lifecycle_ = state;
    // Both fields are set before the controller is called, so a rebuild during that call already
    // sees the new state.
    obscured_ = state != AppLifecycle::resumed;
    try {
        auto lock = container().read(appLockControllerProvider.notifier());
        if (state == AppLifecycle::resumed)
            lock->handleAppResumed();
        else
            lock->handleAppBackgrounded();
    } catch (const std::exception& e) {
        // Called from event handlers: nothing may escape.
        qCWarning(lockGateLog, "app lock unavailable: %s", e.what());
    }
    applyCover();
}

bool AppLockGate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ApplicationStateChange && watched == qApp) {
        switch (QGuiApplication::applicationState()) {
        case Qt::ApplicationActive:
            // A minimised window stays hidden here; the window state branch below resumes it once
            // it is restored.
            if (!window()->isMinimized()) setLifecycle(AppLifecycle::resumed);
            break;
        case Qt::ApplicationInactive:
            setLifecycle(AppLifecycle::inactive);
            break;
        case Qt::ApplicationHidden:
            setLifecycle(AppLifecycle::hidden);
            break;
        case Qt::ApplicationSuspended:
            setLifecycle(AppLifecycle::paused);
            break;
        }
    } else if (event->type() == QEvent::WindowStateChange && watched == window()) {
        if (window()->isMinimized())
            setLifecycle(AppLifecycle::hidden);
        else if (QGuiApplication::applicationState() == Qt::ApplicationActive)
            setLifecycle(AppLifecycle::resumed);
    }
    return ConsumerWidget::eventFilter(watched, event);
}

void AppLockGate::resizeEvent(QResizeEvent* event) {
    ConsumerWidget::resizeEvent(event);
    // No layout manages the covers, so they are resized by hand to keep the whole gate filled.
    if (lockScreen_) lockScreen_->setGeometry(rect());
    obscure_->setGeometry(rect());
}

}  // namespace qv
