#pragma once

#include <QString>

#include "core/widgets/kit_style.h"

#include <functional>

class QObject;
class QPushButton;
class QToolButton;
class QWidget;

namespace qv {

// A kit button: text (plain), the variant's colours and, when given, an icon of the icon font
// drawn in the button's text colour.
QPushButton* createButton(const QString& text, ButtonVariant variant, const QString& iconLigature = {},
                          QWidget* parent = nullptr);
// A round icon-only button with a tool tip.
QToolButton* createIconButton(const QString& iconLigature, const QString& tooltip, QWidget* parent = nullptr);
// The same, named `objectName`, calling `onClick` on each click while `receiver` lives.
QToolButton* createIconButton(const QString& iconLigature, const QString& tooltip, const char* objectName,
                              QObject* receiver, std::function<void()> onClick, QWidget* parent = nullptr);

}  // namespace qv
