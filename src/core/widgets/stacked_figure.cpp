/*
 * Builds a box without a parent that stacks two given widgets; the layout makes both of them
 * children of the box, and the caller places or deletes it.
 */
#include "core/widgets/stacked_figure.h"

#include <QVBoxLayout>
#include <QWidget>

namespace qv {

QWidget* stackedFigure(const char* name, QWidget* caption, QWidget* value, int width, bool atLeast) {
    auto* box = new QWidget;
    box->setObjectName(name);
    if (atLeast)
        box->setMinimumWidth(width);
    else
        box->setFixedWidth(width);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(caption);
    column->addWidget(value);
    return box;
}

}  // namespace qv
