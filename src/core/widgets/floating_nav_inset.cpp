/*
 * Stores the inset as a dynamic property and finds it by climbing the parents to the nearest
 * widget that has one. A changed value is announced at once to the pages below.
 */
#include "core/widgets/floating_nav_inset.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

namespace qv {

namespace {
constexpr const char* kProperty = "qv.floatingNavInset";
}

int FloatingNavInset::of(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        const QVariant v = w->property(kProperty);
        // An unset property is invalid, so an explicit 0 still ends the climb.
        if (v.isValid()) return v.toInt();
    }
    return 0;
}

void FloatingNavInset::set(QWidget* widget, int inset) {
    const QVariant before = widget->property(kProperty);
    widget->setProperty(kProperty, inset);
    // The first set is announced even when it is 0.
    if (before.isValid() && before.toInt() == inset) return;
    const auto below = widget->findChildren<QWidget*>();
    for (QWidget* w : below)
        if (w->inherits("qv::AppPage")) {
            QEvent changed(changedEvent());
            QCoreApplication::sendEvent(w, &changed);
        }
}

QEvent::Type FloatingNavInset::changedEvent() {
    // Registered once, on first use, so sender and receivers compare the same type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace qv
