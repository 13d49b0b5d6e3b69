#include "app/router/route_placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qv {

RoutePlaceholderPage::RoutePlaceholderPage(const std::string& pageName, const std::string& location,
                                           Arguments arguments, QWidget* parent)
    : QWidget(parent), arguments_(std::move(arguments)) {
    setObjectName(QString::fromStdString(pageName));
    setProperty("location", QString::fromStdString(location));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(8);
    auto* title = new QLabel(QString::fromStdString(pageName));
    title->setObjectName("placeholderTitle");
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    auto* where = new QLabel(QString::fromStdString(location));
    where->setObjectName("placeholderLocation");
    where->setTextFormat(Qt::PlainText);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(where);
    for (const auto& [name, value] : arguments_) {
        setProperty(name.c_str(), QString::fromStdString(value));
        auto* line = new QLabel(QString::fromStdString(name + ": " + value));
        line->setTextFormat(Qt::PlainText);
        layout->addWidget(line);
    }
    layout->addStretch(1);
}

std::string RoutePlaceholderPage::argument(const std::string& name) const {
    for (const auto& [n, v] : arguments_)
        if (n == name) return v;
    return {};
}

}  // namespace qv
