#pragma once

#include "platform/state/consumer_widget.h"

namespace qv {

// What the projection's status widgets share: a fixed height, and icons that take their colour from the
// theme rather than the style sheet, so they are coloured again when shown, restyled or moved.
class ProjectionStatusWidget : public ConsumerWidget {
protected:
    ProjectionStatusWidget(const char* objectName, QWidget* parent);

    // A card named `name` in the kit role `role`, filling this widget and hidden until there is news.
    QWidget* addHiddenCard(const char* name, const char* role);
    // Colours the icons from the theme.
    virtual void recolor() {}
    bool event(QEvent* event) override;
};

}  // namespace qv
