#include "core/widgets/floating_nav_inset.h"

#include <QVariant>
#include <QWidget>

namespace qv {

namespace {
constexpr const char* kProperty = "qv.floatingNavInset";
}

int FloatingNavInset::of(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        const QVariant v = w->property(kProperty);
        if (v.isValid()) return v.toInt();
    }
    return 0;
}

void FloatingNavInset::set(QWidget* widget, int inset) {
    widget->setProperty(kProperty, inset);
}

}  // namespace qv
