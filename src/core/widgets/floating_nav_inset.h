#pragma once

class QWidget;

namespace qv {

// The space a floating navigation bar takes at the bottom of the content below `host`. Pages lift
// their floating buttons by it so they stay above the bar.
struct FloatingNavInset {
    static void set(QWidget* host, int inset);
    // The inset of the nearest host at or above the widget; 0 when there is none.
    static int of(const QWidget* widget);
};

}  // namespace qv
