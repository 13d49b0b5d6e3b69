/*
 * Builds a styled label that shows markup characters literally; the caller owns it when `parent`
 * is null.
 */
#include "core/widgets/plain_text_label.h"

#include <QLabel>

namespace qv {

QLabel* plainTextLabel(const QString& text, TextStyle style, TextColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    setTextColor(label, color);
    return label;
}

}  // namespace qv
