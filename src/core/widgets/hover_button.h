#pragma once

#include <QAbstractButton>
#include <QEnterEvent>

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

}  // namespace qv
