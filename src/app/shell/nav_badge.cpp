/*
 * Draws a count as a rounded pill, either as a widget of its own or straight onto another widget's
 * painter. Both ways go through the static paint, and the size comes from the same font and text
 * helpers that sizeHint uses.
 */
#include "app/shell/nav_badge.h"

#include "app/shell/app_navigation.h"
#include "core/widgets/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace qv {
namespace {

QFont badgeFont(const QWidget* context) {
    QFont font = context ? context->font() : QFont();
    font.setPixelSize(10);
    font.setWeight(QFont::DemiBold);
    return font;
}

// The width never falls below the height, so a short text gives a circle: a text 6 wide needs 14
// and gets 16, one 20 wide gets 28.
QSize badgeSize(const QString& text, const QFont& font) {
    const QFontMetrics m(font);
    return QSize(std::max(16, m.horizontalAdvance(text) + 8), 16);
}

}  // namespace

NavCountBadge::NavCountBadge(int count, QWidget* parent) : QWidget(parent) {
    setObjectName("NavCountBadge");
    setCount(count);
}

void NavCountBadge::setCount(int count) {
    count_ = count;
    setVisible(count > 0);
    updateGeometry();
    update();
}

QString NavCountBadge::text() const {
    return navBadgeText(count_);
}

QSize NavCountBadge::sizeHint() const {
    // The extra two pixels leave room for the outline. A 16 by 16 badge gets an 18 by 18 widget,
    // and paintEvent anchors it one pixel in from the top right.
    return badgeSize(text().isEmpty() ? "0" : text(), badgeFont(this)) + QSize(2, 2);
}

void NavCountBadge::paint(QPainter& painter, const QPoint& topRight, int count, const QWidget* context) {
    const QString text = navBadgeText(count);
    if (text.isEmpty()) return;
    const auto& colors = Theme::of(context).colors;
    const QFont font = badgeFont(context);
    const QSize size = badgeSize(text, font);
    QRectF rect(topRight.x() - size.width(), topRight.y(), size.width(), size.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colors.surface, 1.5));
    painter.setBrush(colors.error);
    painter.drawRoundedRect(rect, size.height() / 2.0, size.height() / 2.0);
    painter.setPen(colors.onError);
    painter.setFont(font);
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.restore();
}

void NavCountBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QPoint(width() - 1, 1), count_, this);
}

}  // namespace qv
