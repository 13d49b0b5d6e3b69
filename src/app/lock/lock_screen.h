#pragma once

#include "platform/state/consumer_widget.h"

#include <QPointer>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace qv::l10n {
class LocalizationsScope;
}

namespace qv {

class AppLockController;

// The unlock screen: a PIN entry, or the biometric button where the machine offers it, and the
// lock-out countdown after too many wrong PINs.
class LockScreen : public ConsumerWidget {
    Q_OBJECT
public:
    explicit LockScreen(QWidget* parent = nullptr);
    ~LockScreen() override;

    void submitPin();
    void useBiometrics();
    void usePin();
    // What the one-second ticker does: refresh the countdown while a lock-out is in force, and
    // once more after it ended.
    void tick();

    QLineEdit* pinField() const { return pin_; }
    QString errorText() const;
    // "pin", "biometric" or "lockedOut".
    QString section() const;

protected:
    void build() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyState();
    void setError(std::optional<QString> text);
    // The controller, or none while the container goes away; `warn` logs why.
    std::shared_ptr<AppLockController> controller(bool warn = false);

    QWidget* lockedOutBox_ = nullptr;
    QLabel* lockedOut_ = nullptr;
    QWidget* pinBox_ = nullptr;
    QLabel* pinLabel_ = nullptr;
    QLineEdit* pin_ = nullptr;
    QPushButton* unlock_ = nullptr;
    QWidget* bioBox_ = nullptr;
    QPushButton* bio_ = nullptr;
    QPushButton* usePin_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* error_ = nullptr;
    QTimer* ticker_ = nullptr;
    QPointer<l10n::LocalizationsScope> languageScope_;
    std::optional<QString> errorText_;
    bool usePinChosen_ = false;
    bool wasLockedOut_ = false;
};

}  // namespace qv
