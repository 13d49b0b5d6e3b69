/*
 * Holds the set-up and event handling common to the status banners. A subclass calls
 * addHiddenCard() in its constructor, fills the card, and overrides recolor() for its icons.
 */
#include "portfolio/presentation/widgets/projection_status_widget.h"

#include <QEvent>
#include <QVBoxLayout>

#include "core/widgets/kit_style.h"

namespace qv {

ProjectionStatusWidget::ProjectionStatusWidget(const char* objectName, QWidget* parent) : ConsumerWidget(parent) {
    setObjectName(objectName);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QWidget* ProjectionStatusWidget::addHiddenCard(const char* name, const char* role) {
    // This installs the widget's own layout, and a widget can have only one, so call it once per
    // banner.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* card = new QWidget(this);
    card->setObjectName(name);
    setKitRole(card, role);
    outer->addWidget(card);
    card->hide();
    return card;
}

bool ProjectionStatusWidget::event(QEvent* event) {
    // The event still goes on to the base class, which needs it as well.
    if (event->type() == QEvent::Show || event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange)
        recolor();
    return ConsumerWidget::event(event);
}

}  // namespace qv
