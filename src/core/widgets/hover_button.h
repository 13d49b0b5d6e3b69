#pragma once

#include <QAbstractButton>
#include <QKeyEvent>

#include "core/widgets/hover_repaint.h"

namespace qv {

// A button that paints itself by hand and shows the pointer over it (underMouse()).
using HoverButton = HoverRepaint<QAbstractButton>;

// Return and Enter click the button as Space does; true when the key was one of them.
inline bool clickOnReturn(QAbstractButton* button, const QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    button->click();
    return true;
}

}  // namespace qv
