#pragma once

#include "core/widgets/kit_style.h"

class QLabel;
class QString;
class QWidget;

namespace qv {

// A label in one of the kit's text styles that shows its text as plain text, so a name or message from
// outside never renders as rich text.
QLabel* plainTextLabel(const QString& text, TextStyle style, TextColor color = TextColor::onSurface,
                       QWidget* parent = nullptr);

}  // namespace qv
