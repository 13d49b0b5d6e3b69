/*
 * Provides a wrapping layout and a hand-painted chip button. The layout holds its items in a list,
 * and one pass, place(), serves both measuring and arranging, so the height reported for a width
 * agrees with what setGeometry() then does. The chip's size hint and its painting repeat the same
 * font, icon and padding figures, so a change to one has to be made in the other.
 */
#include "core/widgets/forms/chips.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"

namespace qv {

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items. takeAt(0) shortens the list each round and returns null once it is
// empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

int FlowLayout::count() const {
    return int(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return items_.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return place(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    // The largest single item sets the minimum: at that width the layout can still put one item on
    // each line.
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    return minimumSize();
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int FlowLayout::place(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        int next = x + hint.width() + hSpacing_;
        // QRect::right() is x + width - 1, hence the + 1. With width 100, spacing 8 and items 40,
        // 40 and 30 wide, the second ends at 88 and stays, the third would end at 126 and wraps.
        // The lineHeight test keeps an item wider than the area from wrapping away from an empty
        // line.
        if (next - hSpacing_ > area.right() + 1 && lineHeight > 0) {
            x = area.x();
            y += lineHeight + vSpacing_;
            next = x + hint.width() + hSpacing_;
            lineHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x = next;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // The top margin is already part of y, so only the bottom one is added.
    return y + lineHeight - rect.y() + m.bottom();
}

Chip::Chip(const QString& text, QWidget* parent) : HoverTracked(parent) {
    setObjectName("Chip");
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void Chip::setIconLigature(const QString& ligature) {
    ligature_ = ligature;
    updateGeometry();
    update();
}

QSize Chip::sizeHint() const {
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    const int textWidth = QFontMetrics(f).horizontalAdvance(text());
    const int icon = ligature_.isEmpty() ? 0 : 18 + 6;
    return QSize(12 + icon + textWidth + 12, 32);
}

void Chip::paintEvent(QPaintEvent*) {
    const ColorScheme& s = Theme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const bool selected = isCheckable() && isChecked();
    QColor fill = selected ? s.secondaryContainer : QColor(Qt::transparent);
    const QColor content = selected ? s.onSecondaryContainer : s.onSurfaceVariant;
    // An unselected chip has a transparent black fill, so the blend starts from the content colour
    // at zero opacity instead.
    if (hovered() && isEnabled()) fill = lerpColor(fill.alpha() ? fill : withOpacity(content, 0), content, 0.08);
    p.fillPath(path, fill);
    if (!selected) p.strokePath(path, QPen(s.outlineVariant, 1));
    if (hasFocus()) p.strokePath(path, QPen(s.primary, 2));
    QColor fg = isEnabled() ? content : withOpacity(s.onSurface, 0.38);
    int x = 12;
    if (!ligature_.isEmpty()) {
        QFont iconFont(material_icons::family());
        iconFont.setPixelSize(18);
        p.setFont(iconFont);
        p.setPen(fg);
        p.drawText(QRect(x, 0, 18, height()), Qt::AlignCenter, ligature_);
        x += 18 + 6;
    }
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(fg);
    p.drawText(QRect(x, 0, width() - x - 12, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace qv
