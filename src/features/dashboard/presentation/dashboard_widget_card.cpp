/*
 * Draws a dashboard card as one picture: a surface washed with the accent, a badge with the icon
 * and, above the small size, a title. The constructor only lays out the body, reserving room at
 * the top for what is painted there. A paint event settles the colours and hands the drawing to
 * paintCard() through the cache. The padding and badge sizes used for layout and for painting must
 * agree, or the body slides under the badge.
 */
#include "features/dashboard/presentation/dashboard_widget_card.h"

#include "core/widgets/elided_text.h"

#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/dashboard/domain/dashboard_workspace.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qv {

namespace {

constexpr double kRadius = 16;

}  // namespace

// Badge and title are painted by the card itself (a frame full of cards paints many of them).
DashboardWidgetCard::DashboardWidgetCard(QColor accent, const QString& icon, const QString& title,
                                         DashboardWidgetSize size, QWidget* body, QWidget* parent)
    : QFrame(parent), accent_(accent), icon_(icon), title_(title), small_(size == DashboardWidgetSize::small),
      body_(body) {
    setObjectName("DashboardWidgetCard");
    setAccessibleName(title);
    const int padding = small_ ? 12 : 16;
    const int badge = small_ ? 30 : 36;
    auto* column = new QVBoxLayout(this);
    // The top margin clears the painted badge with an 8 px gap: 12 + 30 + 8 = 50 on a small card,
    // 16 + 36 + 8 = 60 otherwise.
    column->setContentsMargins(padding, padding + badge + 8, padding, padding);
    column->setSpacing(0);
    if (body) column->addWidget(body, 1);
}

QSize DashboardWidgetCard::badgeSize() const {
    return small_ ? QSize(30, 30) : QSize(36, 36);
}

QString DashboardWidgetCard::shownTitle() const {
    return small_ ? QString() : title_;
}

void DashboardWidgetCard::paintEvent(QPaintEvent*) {
    const auto& colors = Theme::of(this).colors;
    const QColor accent = accent_.isValid() ? accent_ : colors.primary;
    // The key holds the three colours paintCard() receives, so a theme change gives a new key. A
    // further colour used there has to join the key too.
    cache_.paint(this,
                 QStringLiteral("%1,%2,%3").arg(accent.rgba()).arg(colors.surface.rgba()).arg(colors.onSurface.rgba()),
                 [&](QPainter& p) { paintCard(p, accent, colors.surface, colors.onSurface); });
}

void DashboardWidgetCard::paintCard(QPainter& p, const QColor& accent, const QColor& card, const QColor& text) {
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel of inset puts the 1 px outline on pixel centres and keeps it inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, kRadius, kRadius);
    p.fillPath(shape, card);
    QLinearGradient wash(r.topLeft(), r.bottomRight());
    wash.setColorAt(0, withOpacity(accent, 0.10));
    wash.setColorAt(1, withOpacity(card, 0.0));
    p.fillPath(shape, wash);
    p.setPen(QPen(withOpacity(accent, 0.22), 1));
    p.drawPath(shape);

    const int padding = small_ ? 12 : 16;
    const QRectF badge(QPointF(padding, padding), QSizeF(badgeSize()));
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(accent, 0.15));
    p.drawRoundedRect(badge, 12, 12);
    const int iconSize = small_ ? 17 : 20;
    p.drawPixmap(QPointF(badge.center().x() - iconSize / 2.0, badge.center().y() - iconSize / 2.0),
                 material_icons::icon(icon_, accent).pixmap(iconSize, iconSize));
    // Leaving here matches shownTitle(), which is empty for a small card.
    if (small_) return;
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(text);
    // The title gets what the badge leaves. On a 340 px wide card the badge ends at 52, so the
    // line starts at 60 and is 340 - 52 - 8 - 16 = 264 px wide.
    const QRectF line(badge.right() + 8, badge.top(), width() - badge.right() - 8 - padding, badge.height());
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
               elideAtWordBoundary(title_, QFontMetrics(f), static_cast<int>(line.width())));
}

}  // namespace qv
