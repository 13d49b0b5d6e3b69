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

// The same, remembering whether the mouse is over the widget for the repaint to show it.
template <class Base>
class HoverTracked : public Base {
public:
    using Base::Base;

protected:
    bool hovered() const { return hovered_; }
    void enterEvent(QEnterEvent* event) override {
        hovered_ = true;
        this->update();
        Base::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hovered_ = false;
        this->update();
        Base::leaveEvent(event);
    }

private:
    bool hovered_ = false;
};

}  // namespace qv
