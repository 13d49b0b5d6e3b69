/*
 * Builds text buttons and icon-only buttons, giving each its icon, size and variant so that
 * callers need not style them. The longer createIconButton overload builds on the shorter one and
 * adds an object name and a click handler.
 */
#include "core/widgets/app_button.h"

#include <QPushButton>
#include <QToolButton>

#include "core/widgets/material_icons.h"

namespace qv {

QPushButton* createButton(const QString& text, ButtonVariant variant, const QString& iconLigature, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    if (!iconLigature.isEmpty()) {
        button->setIcon(material_icons::icon(iconLigature, button));
        button->setIconSize(QSize(18, 18));
    }
    setButtonVariant(button, variant);
    return button;
}

QToolButton* createIconButton(const QString& iconLigature, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(material_icons::icon(iconLigature, button));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tooltip);
    // The button has no text, so the tool tip also serves as its name for screen readers.
    button->setAccessibleName(tooltip);
    setButtonVariant(button, ButtonVariant::icon);
    return button;
}

QToolButton* createIconButton(const QString& iconLigature, const QString& tooltip, const char* objectName,
                              QObject* receiver, std::function<void()> onClick, QWidget* parent) {
    QToolButton* button = createIconButton(iconLigature, tooltip, parent);
    button->setObjectName(objectName);
    // The callback must not be empty: calling an empty std::function throws
    // std::bad_function_call.
    QObject::connect(button, &QToolButton::clicked, receiver, [onClick = std::move(onClick)] { onClick(); });
    return button;
}

}  // namespace qv
