#pragma once

// The parts a form field stacks: its column, the label above the input and the error line below it.
class QLabel;
class QString;
class QVBoxLayout;
class QWidget;

namespace qv::field_parts {

// The field's own column: no margins, the smallest gap of the kit between its parts.
QVBoxLayout* column(QWidget* field);
// Plain text in the label style, muted.
QLabel* label(const QString& text, const char* objectName, QWidget* parent);
// Plain wrapped text, small and in the error colour; hidden until the field shows an error.
QLabel* errorLine(const char* objectName, QWidget* parent);

}  // namespace qv::field_parts
