#pragma once

#include <QFuture>
#include <QString>
#include <QWidget>

#include "core/widgets/app_dialog.h"

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qv {

// The modal PIN entry: yields the 6-digit PIN, or nothing when cancelled. A tap outside does not
// close it. In `confirm` mode the PIN must be typed twice.
QFuture<std::optional<QString>> showPinDialog(QWidget* context, const QString& title, bool confirm = false);

// The dialog itself (an in-window overlay entry); exposed for tests.
class PinDialog : public ModalBarrier {
    Q_OBJECT
public:
    PinDialog(const QString& title, bool confirm, QWidget* parent = nullptr);
    ~PinDialog() override;

    QFuture<std::optional<QString>> result() const;
    void submit();
    void cancel();
    QLineEdit* pinField() const { return pin_; }
    QLineEdit* confirmField() const { return confirm_; }
    QString errorText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override { cancel(); }

private:
    void finish(std::optional<QString> pin);
    void retranslate();

    bool confirmMode_;
    QLabel* title_ = nullptr;
    QLabel* pinLabel_ = nullptr;
    QLabel* confirmLabel_ = nullptr;
    QLineEdit* pin_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    struct State;
    std::shared_ptr<State> state_;
};

// A PIN field: digits only, at most 6, shown as "•", centred.
void configurePinField(QLineEdit* field);

}  // namespace qv
