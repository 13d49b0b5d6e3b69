#pragma once

#include <QEnterEvent>
#include <QEvent>

namespace qv {

// A widget that paints itself differently under the mouse: it repaints as the mouse comes and goes.
template <class Base>
class HoverRepaint : public Base {
public:
    using Base::Base;

protected:
    void enterEvent(QEnterEvent* event) override {
        Base::enterEvent(event);
        this->update();
    }
    void leaveEvent(QEvent* event) override {
        Base::leaveEvent(event);
        this->update();
    }
};

}  // namespace qv
