#include "app/shell/nav_item_button.h"

#include "app/shell/nav_badge.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"

#include <QPainter>

namespace qv {
namespace {

void drawIcon(QPainter& p, const QString& ligature, const QRectF& box, int pixelSize, const QColor& color) {
    QFont font(material_icons::family());
    font.setPixelSize(pixelSize);
    p.save();
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, ligature);
    p.restore();
}

}  // namespace

NavItemButton::NavItemButton(const AppNavEntry& entry, Style style, QWidget* parent)
    : QAbstractButton(parent), entry_(entry), style_(style) {
    setObjectName(QString::fromStdString(entry.id));
    setText(entry.label);
    setAccessibleName(entry.label);
    setCheckable(true);
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    if (style_ == Style::railExtended)
        setFixedHeight(46);
    else if (style_ == Style::railCompact)
        setFixedSize(80, 60);
    else
        setFixedSize(width_, 56);
}

void NavItemButton::setSelected(bool selected) {
    selected_ = selected;
    setChecked(selected);
    update();
}

void NavItemButton::setBadgeCount(int count) {
    badge_ = count;
    update();
}

void NavItemButton::setItemWidth(int width) {
    width_ = width;
    if (style_ == Style::bar) setFixedSize(width_, 56);
}

QSize NavItemButton::sizeHint() const {
    switch (style_) {
    case Style::bar:
        return QSize(width_, 56);
    case Style::railCompact:
        return QSize(72, 60);
    case Style::railExtended:
        return QSize(220, 46);
    }
    return QSize(64, 56);
}

void NavItemButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NavItemButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void NavItemButton::paintEvent(QPaintEvent*) {
    const auto& c = Theme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QString& ligature = selected_ ? entry_.selectedIcon : entry_.icon;
    QFont label = font();
    label.setWeight(selected_ || (entry_.isPrimary && style_ != Style::bar) ? QFont::DemiBold : QFont::Normal);
    const QRectF r = rect();

    if (style_ == Style::railExtended) {
        const QRectF pill = r.adjusted(12, 2, -12, -2);
        if (selected_ || (hovered_ && underMouse())) {
            p.setPen(Qt::NoPen);
            p.setBrush(selected_ ? c.primary : withOpacity(c.onSurface, 0.06));
            p.drawRoundedRect(pill, 12, 12);
        }
        const QColor fg = selected_ ? c.onPrimary : c.onSurface;
        const QRectF iconBox(pill.left() + 10, pill.top() + (pill.height() - 24) / 2, 24, 24);
        drawIcon(p, ligature, iconBox, 22, fg);
        NavCountBadge::paint(p, iconBox.topRight().toPoint() + QPoint(8, -6), badge_, this);
        label.setPixelSize(14);
        p.setFont(label);
        p.setPen(fg);
        const QRectF textBox(iconBox.right() + 14, pill.top(), pill.right() - iconBox.right() - 24, pill.height());
        p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(label).elidedText(entry_.label, Qt::ElideRight, int(textBox.width())));
        return;
    }

    if (style_ == Style::railCompact) {
        const QRectF pill = r.adjusted(4, 2, -4, -2);
        if (selected_ || (hovered_ && underMouse())) {
            p.setPen(Qt::NoPen);
            p.setBrush(selected_ ? c.primary : withOpacity(c.onSurface, 0.06));
            p.drawRoundedRect(pill, 14, 14);
        }
        const QColor fg = selected_ ? c.onPrimary : c.onSurface;
        const QRectF iconBox(pill.center().x() - 12, pill.top() + 7, 24, 24);
        drawIcon(p, ligature, iconBox, 22, fg);
        NavCountBadge::paint(p, iconBox.topRight().toPoint() + QPoint(8, -5), badge_, this);
        label.setPixelSize(10);
        p.setFont(label);
        p.setPen(selected_ ? c.onPrimary : c.onSurfaceVariant);
        const QRectF textBox(pill.left() + 1, iconBox.bottom() + 2, pill.width() - 2, 16);
        p.drawText(textBox, Qt::AlignCenter,
                   QFontMetrics(label).elidedText(entry_.label, Qt::ElideRight, int(textBox.width())));
        return;
    }

    // The floating bar: the selected icon sits on a circle in the primary colour.
    const QRectF circle(r.center().x() - 16, 4, 32, 32);
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.primary);
        p.drawEllipse(circle);
    } else if (hovered_ && underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(c.onSurface, 0.06));
        p.drawEllipse(circle);
    }
    drawIcon(p, ligature, circle, 20, selected_ ? c.onPrimary : c.onSurfaceVariant);
    NavCountBadge::paint(p, circle.topRight().toPoint() + QPoint(6, -3), badge_, this);
    label.setPixelSize(10);
    p.setFont(label);
    p.setPen(selected_ ? c.primary : c.onSurfaceVariant);
    const QRectF textBox(0, circle.bottom() + 3, r.width(), 15);
    p.drawText(textBox, Qt::AlignCenter,
               QFontMetrics(label).elidedText(entry_.label, Qt::ElideRight, int(textBox.width())));
}

}  // namespace qv
