/*
 * Implements a navigation button that paints itself in one of three styles: a wide rail row, a
 * compact rail tile or an item of the floating bar. The style fixes the size through applyStyle,
 * and pill() gives the highlighted area that both painting and the focus ring use. Entry,
 * selection and badge are plain state set from outside, and each setter asks for a repaint.
 */
#include "app/shell/nav_item_button.h"

#include "core/widgets/elided_text.h"

#include "app/shell/nav_badge.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"

#include "core/widgets/focus_ring.h"

#include <QKeyEvent>
#include <QPainter>

namespace qv {
namespace {

// The icon font turns the ligature name into a glyph, so an icon is drawn as text. Save and
// restore keep the caller's font and pen unchanged.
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
    : HoverTracked(parent), entry_(entry), style_(style) {
    setObjectName(QString::fromStdString(entry.id));
    setText(entry.label);
    setAccessibleName(entry.label);
    setToolTip(entry.label);  // the compact styles may shorten the label
    // A click toggles the checked state of a checkable button by itself. Painting reads selected_
    // instead, so the highlight moves only when setSelected is called.
    setCheckable(true);
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    // Tab focus only: a mouse click activates the item without taking the focus.
    setFocusPolicy(Qt::TabFocus);
    applyStyle();
}

// The object name is not updated, so the new entry should carry the same id; the rail ensures this
// by looking buttons up by id.
void NavItemButton::setEntry(const AppNavEntry& entry) {
    entry_ = entry;
    setText(entry.label);
    setAccessibleName(entry.label);
    setToolTip(entry.label);
    update();
}

void NavItemButton::setStyle(Style style) {
    if (style == style_) return;
    style_ = style;
    applyStyle();
    update();
}

void NavItemButton::applyStyle() {
    // The old limits are cleared first. The extended style fixes only the height, so after the
    // compact style the width would otherwise stay locked at 80.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (style_ == Style::railExtended)
        setFixedHeight(46);
    else if (style_ == Style::railCompact)
        setFixedSize(80, 60);
    else
        setFixedSize(width_, 56);
    updateFocusShape();
}

// The ring follows the pill's shape. In the bar the pill is 32 high, so a radius of 16 makes the
// ring a circle.
void NavItemButton::updateFocusShape() {
    const QRectF p = pill();
    const qreal radius = style_ == Style::bar ? p.height() / 2 : style_ == Style::railExtended ? 10 : 12;
    FocusRing::setShape(this, p.toAlignedRect(), radius);
}

// Works from the current size: a compact item of 80 by 60 gives a pill of 64 by 56. The bar
// ignores the height and centres a 32 by 32 square 4 pixels below the top.
QRectF NavItemButton::pill() const {
    const QRectF r = rect();
    switch (style_) {
    case Style::railExtended:
        return r.adjusted(12, 4, -12, -4);
    case Style::railCompact:
        // Narrower than the item: the selection marks the item without being the heaviest shape around.
        return r.adjusted(8, 2, -8, -2);
    case Style::bar:
        return QRectF(r.center().x() - 16, 4, 32, 32);
    }
    return r;
}

// The pill depends on the size, and in the extended style the layout decides the width, so the
// ring is set again on each resize.
void NavItemButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    updateFocusShape();
}

void NavItemButton::keyPressEvent(QKeyEvent* event) {
    // Enter activates the item, as Space does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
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

// The width is remembered in every style but applied only in the bar; applyStyle picks it up if
// the button changes to the bar later.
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

void NavItemButton::paintEvent(QPaintEvent*) {
    const auto& c = Theme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QString& ligature = selected_ ? entry_.selectedIcon : entry_.icon;
    QFont label = font();
    // Rail: group heads bold, tabs regular, whatever is selected (the pill marks the selection).
    // Bar: the selected item's label is the bolder one.
    const bool bold = style_ == Style::bar ? selected_ : entry_.isPrimary;
    label.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    const QRectF r = rect();

    if (style_ == Style::railExtended) {
        const QRectF pill = this->pill();
        if (selected_ || (hovered() && underMouse())) {
            p.setPen(Qt::NoPen);
            p.setBrush(selected_ ? c.primary : withOpacity(c.onSurface, 0.06));
            p.drawRoundedRect(pill, 10, 10);
        }
        const QColor fg = selected_ ? c.onPrimary : c.onSurface;
        const QRectF iconBox(pill.left() + 10, pill.top() + (pill.height() - 24) / 2, 24, 24);
        drawIcon(p, ligature, iconBox, 22, fg);
        NavCountBadge::paint(p, iconBox.topRight().toPoint() + QPoint(8, -6), badge_, this);
        label.setPixelSize(14);
        p.setFont(label);
        p.setPen(fg);
        // The text starts 14 after the icon and ends 10 before the pill's edge, hence 24 in all.
        // In an item 244 wide the pill spans 12 to 232 and the icon 22 to 46, so the text gets 162
        // and ends at 222.
        const QRectF textBox(iconBox.right() + 14, pill.top(), pill.right() - iconBox.right() - 24, pill.height());
        p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   elideAtWordBoundary(entry_.label, QFontMetrics(label), int(textBox.width())));
        return;
    }

    if (style_ == Style::railCompact) {
        const QRectF pill = this->pill();
        if (selected_ || (hovered() && underMouse())) {
            p.setPen(Qt::NoPen);
            p.setBrush(selected_ ? c.primary : withOpacity(c.onSurface, 0.06));
            p.drawRoundedRect(pill, 12, 12);
        }
        const QColor fg = selected_ ? c.onPrimary : c.onSurface;
        // In a 60 high tile the pill starts at 2, the icon covers 9 to 33 and the label 35 to 51,
        // which keeps both inside the pill's end at 58.
        const QRectF iconBox(pill.center().x() - 12, pill.top() + 7, 24, 24);
        drawIcon(p, ligature, iconBox, 22, fg);
        NavCountBadge::paint(p, iconBox.topRight().toPoint() + QPoint(8, -5), badge_, this);
        label.setPixelSize(10);
        p.setFont(label);
        p.setPen(selected_ ? c.onPrimary : c.onSurfaceVariant);
        const QRectF textBox(pill.left() + 1, iconBox.bottom() + 2, pill.width() - 2, 16);
        p.drawText(textBox, Qt::AlignCenter,
                   elideAtWordBoundary(entry_.label, QFontMetrics(label), int(textBox.width())));
        return;
    }

    // The floating bar: the selected icon sits on a circle in the primary colour.
    const QRectF circle = pill();
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.primary);
        p.drawEllipse(circle);
    } else if (hovered() && underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(c.onSurface, 0.06));
        p.drawEllipse(circle);
    }
    drawIcon(p, ligature, circle, 20, selected_ ? c.onPrimary : c.onSurfaceVariant);
    // The badge starts 3 above the circle, whose top is at 4, so it still lies inside the item.
    NavCountBadge::paint(p, circle.topRight().toPoint() + QPoint(6, -3), badge_, this);
    // A long word ("Transaktionen") steps down to 8 px before it is elided.
    const QRectF textBox(0, circle.bottom() + 3, r.width(), 15);
    // Tries 10, 9 and 8 pixels and stops at the first that fits; in an item 64 wide the label may
    // take 58. If none fits, the font stays at 8 and the elision below shortens the text.
    for (int px = 10; px >= 8; --px) {
        label.setPixelSize(px);
        // A few pixels to spare, so neighbouring labels never touch.
        if (QFontMetrics(label).horizontalAdvance(entry_.label) <= int(textBox.width()) - 6) break;
    }
    p.setFont(label);
    p.setPen(selected_ ? c.primary : c.onSurfaceVariant);
    p.drawText(textBox, Qt::AlignCenter,
               elideAtWordBoundary(entry_.label, QFontMetrics(label), int(textBox.width())));
}

}  // namespace qv
