#pragma once

#include "platform/state/consumer_widget.h"

#include <QPointer>

namespace qv {

class InputBarrier;
class LockScreen;
class ObscureScreen;

// Where the application stands towards the user: in front, or away (inactive = it lost the focus,
// hidden = minimised or hidden).
enum class AppLifecycle { resumed, inactive, hidden, paused };

// Lays the lock screen, or the privacy cover while the application is away, over everything below
// it in the root view (pages, dialogs and the maintenance overlay); lets input through otherwise.
class AppLockGate : public ConsumerWidget {
    Q_OBJECT
public:
    explicit AppLockGate(QWidget* parent = nullptr);
    ~AppLockGate() override;

    // What the application's lifecycle events turn into; tests call it directly.
    void setLifecycle(AppLifecycle state);
    AppLifecycle lifecycle() const { return lifecycle_; }
    bool isCovering() const;
    LockScreen* lockScreen() const;
    ObscureScreen* obscureScreen() const { return obscure_; }

protected:
    void build() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyCover();
    void afterFirstFrame();

    QPointer<LockScreen> lockScreen_;
    ObscureScreen* obscure_ = nullptr;
    InputBarrier* barrier_ = nullptr;
    AppLifecycle lifecycle_ = AppLifecycle::resumed;
    bool locked_ = false;
    bool obscured_ = false;
    bool initialized_ = false;
    QPointer<QWidget> watchedWindow_;
};

}  // namespace qv
