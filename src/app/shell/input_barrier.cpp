/*
 * Swallows input events for widgets outside a cover by filtering the whole application while
 * active. setActive installs and removes that filter and, when switched on, pulls the focus into
 * the cover. The cover is also the parent and is held by a QPointer, so the filter lets everything
 * pass once it is gone.
 */
#include "app/shell/input_barrier.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace qv {

InputBarrier::InputBarrier(QWidget* cover) : QObject(cover), cover_(cover) {}

InputBarrier::~InputBarrier() {
    if (active_ && qApp) qApp->removeEventFilter(this);
}

void InputBarrier::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (active) {
        qApp->installEventFilter(this);
        // Focus leaves whatever is covered.
        if (cover_ && cover_->window() && cover_->window()->focusWidget() &&
            !cover_->isAncestorOf(cover_->window()->focusWidget()))
            cover_->setFocus(Qt::OtherFocusReason);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool InputBarrier::eventFilter(QObject* watched, QEvent* event) {
    if (!active_ || !cover_) return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        if (widget->window() != cover_->window()) return false;
        if (widget == cover_ || cover_->isAncestorOf(widget)) return false;
        // Layers above this cover (the lock gate above the maintenance overlay) keep working.
        for (QWidget* w = widget; w; w = w->parentWidget()) {
            if (w->parentWidget() == cover_->parentWidget() && w != cover_) {
                // Qt keeps sibling widgets in stacking order with the topmost last. For content,
                // cover and gate at 0, 1 and 2, the gate passes because 2 > 1, while the content
                // at 0 is blocked.
                const auto siblings = cover_->parentWidget()->children();
                if (siblings.indexOf(w) > siblings.indexOf(cover_)) return false;
                break;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace qv
