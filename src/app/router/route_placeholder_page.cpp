/*
 * Shows a card with an icon, the page's name, its location and a line for each argument. The same
 * values are kept on the widget as object name and dynamic properties, so they can be read without
 * the labels. The content is fixed at construction.
 */
#include "app/router/route_placeholder_page.h"

#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qv {
namespace {

// Plain text keeps markup in a name or value from being rendered: "<b>x</b>" shows as typed.
QLabel* plain(const QString& text, TextStyle style, TextColor color) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    setTextStyle(label, style);
    setTextColor(label, color);
    return label;
}

}  // namespace

RoutePlaceholderPage::RoutePlaceholderPage(const std::string& pageName, const std::string& location,
                                           Arguments arguments, QWidget* parent)
    : QWidget(parent), arguments_(std::move(arguments)) {
    setObjectName(QString::fromStdString(pageName));
    setKitRole(this, "page");
    setAttribute(Qt::WA_StyledBackground);
    setProperty("location", QString::fromStdString(location));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    // Spare height is split 2 to 3 around the card: of 500 pixels, 200 go above and 300 below.
    outer->addStretch(2);
    auto* card = new QWidget;
    card->setObjectName("placeholderCard");
    setKitRole(card, "card");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setFixedWidth(360);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    column->setSpacing(spacing::sm);
    column->addWidget(new IconBadge(QStringLiteral("construction"), 56, 28, &ColorScheme::secondaryContainer,
                                    &ColorScheme::onSecondaryContainer),
                      0, Qt::AlignHCenter);
    column->addSpacing(spacing::xs);
    auto* title = plain(QString::fromStdString(pageName), TextStyle::titleMedium, TextColor::onSurface);
    title->setObjectName("placeholderTitle");
    column->addWidget(title);
    if (!location.empty()) {
        auto* where = plain(QString::fromStdString(location), TextStyle::bodyMedium, TextColor::onSurfaceVariant);
        where->setObjectName("placeholderLocation");
        where->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(where);
    }
    // Reads the member, since the parameter has been moved from. A name given twice gets two lines
    // and its property keeps the last value, while argument() returns the first.
    for (const auto& [name, value] : arguments_) {
        setProperty(name.c_str(), QString::fromStdString(value));
        column->addWidget(
            plain(QString::fromStdString(name + " = " + value), TextStyle::bodySmall, TextColor::onSurfaceVariant));
    }
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(3);
}

// An absent name gives an empty string, just as an argument with an empty value does.
std::string RoutePlaceholderPage::argument(const std::string& name) const {
    for (const auto& [n, v] : arguments_)
        if (n == name) return v;
    return {};
}

}  // namespace qv
