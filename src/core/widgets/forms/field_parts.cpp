/*
 * Builds the pieces that form fields share, so that they look alike. Each piece belongs to the
 * widget passed in, but the caller still has to add the label and error line to the column.
 */
#include "core/widgets/forms/field_parts.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/widgets/kit_style.h"

namespace qv::field_parts {

QVBoxLayout* column(QWidget* field) {
    // Passing the field here installs the layout on it, so it must not have one yet.
    auto* layout = new QVBoxLayout(field);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::xs);
    return layout;
}

QLabel* label(const QString& text, const char* objectName, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(objectName);
    l->setTextFormat(Qt::PlainText);
    setTextStyle(l, TextStyle::labelMedium);
    setTextColor(l, TextColor::onSurfaceVariant);
    return l;
}

QLabel* errorLine(const char* objectName, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(objectName);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    setTextStyle(l, TextStyle::bodySmall);
    setTextColor(l, TextColor::error);
    l->hide();
    return l;
}

}  // namespace qv::field_parts
