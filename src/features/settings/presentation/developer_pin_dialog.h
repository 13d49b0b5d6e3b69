#pragma once

#include <QFuture>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qv {

// Asks for the developer access code in a modal in-window dialog that a click outside does not
// close. True only when the right code was confirmed; Cancel or any other ending gives false.
QFuture<bool> showDeveloperPinDialog(QWidget* context);

// The dialog's content; exposed for tests.
class DeveloperPinDialog : public QWidget {
    Q_OBJECT
public:
    explicit DeveloperPinDialog(QWidget* parent = nullptr);
    void submit();
    QLineEdit* field() const { return field_; }
    QLabel* error() const { return error_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* field_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

}  // namespace qv
