#include "core/widgets/floating_nav_inset.h"

#include <QVariant>
#include <QWidget>

namespace qv {

namespace {
constexpr const char* kProperty = "floatingNavInset";
}

void FloatingNavInset::set(QWidget* host, int inset) {
    if (host) host->setProperty(kProperty, inset);
}

int FloatingNavInset::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kProperty);
        if (v.isValid()) return v.toInt();
    }
    return 0;
}

}  // namespace qv
