#include "core/widgets/dropdown_wheel_guard.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>

namespace qv::dropdown_wheel_guard {

namespace {

class Filter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish) {
            // Wheel focus would hand the focus over on the first turn of the wheel, before the check below.
            if (auto* combo = qobject_cast<QComboBox*>(watched); combo && combo->focusPolicy() == Qt::WheelFocus)
                combo->setFocusPolicy(Qt::StrongFocus);
        } else if (event->type() == QEvent::Wheel) {
            if (auto* combo = qobject_cast<QComboBox*>(watched); combo && !combo->hasFocus()) {
                // Ignored, the event goes on to the parents (the scroll area around).
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

QPointer<Filter> gFilter;

}  // namespace

void install() {
    if (gFilter || !qApp) return;
    gFilter = new Filter;
    gFilter->setParent(qApp);
    qApp->installEventFilter(gFilter);
    // Drop-downs polished before the filter was there.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->focusPolicy() == Qt::WheelFocus)
            combo->setFocusPolicy(Qt::StrongFocus);
}

}  // namespace qv::dropdown_wheel_guard
