/*
 * Calls relayout() after QLabel has handled a change of width, font or style; a change of height
 * alone causes no refit.
 */
#include "core/widgets/fitted_label.h"

#include <QEvent>
#include <QResizeEvent>

namespace qv {

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) relayout();
}

void FittedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) relayout();
}

}  // namespace qv
