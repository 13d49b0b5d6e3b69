#pragma once

#include <QAbstractButton>
#include <QEnterEvent>
#include <QKeyEvent>

namespace qv {

// A button that paints itself by hand and shows the pointer over it (underMouse()): it repaints as the
// pointer enters and leaves.
class HoverButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }
};

// Return and Enter click the button as Space does; true when the key was one of them.
inline bool clickOnReturn(QAbstractButton* button, const QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    button->click();
    return true;
}

}  // namespace qv
