#pragma once

#include <QEvent>

class QWidget;

namespace qv {

// The space a floating navigation bar takes at the bottom of the pages below a widget; floating
// buttons are lifted by it. The shell sets it on its content; 0 where nobody did.
struct FloatingNavInset {
    static int of(const QWidget* context);
    // A change is sent as changedEvent() to every page frame below `widget`, which lifts its controls again.
    static void set(QWidget* widget, int inset);
    static QEvent::Type changedEvent();
};

}  // namespace qv
