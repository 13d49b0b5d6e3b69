#include "app/shell/brand_mark.h"

#include "core/widgets/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace qv {

BrandMark::BrandMark(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setObjectName("BrandMark");
    setAccessibleName("Quenvale");
    setFixedSize(size, size);
}

void BrandMark::setMarkSize(int size) {
    size_ = size;
    setFixedSize(size, size);
    update();
}

void BrandMark::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::of(this);
    const bool dark = theme.brightness == Brightness::dark;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, size_, size_);
    // Light: a white mark on a dark tile. Dark: the white mark of the dark scheme, on a tile of the
    // raised surface so that it stands out from the rail without glaring.
    const QColor tile = dark ? theme.colors.primaryContainer : theme.colors.primary;
    QLinearGradient fill(r.topLeft(), r.bottomRight());
    fill.setColorAt(0, dark ? tile.lighter(130) : tile.lighter(140));
    fill.setColorAt(1, tile);
    p.setPen(dark ? QPen(theme.colors.outline, 1) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), size_ * 0.28, size_ * 0.28);
    // A rising line through a ring: holdings growing over time.
    const QColor ink(Qt::white);
    QPen pen(ink, std::max(2.0, size_ * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double m = size_ * 0.24;
    p.drawEllipse(QRectF(m, m, size_ - 2 * m, size_ - 2 * m));
    QPainterPath trend;
    trend.moveTo(size_ * 0.36, size_ * 0.60);
    trend.lineTo(size_ * 0.48, size_ * 0.48);
    trend.lineTo(size_ * 0.56, size_ * 0.56);
    trend.lineTo(size_ * 0.80, size_ * 0.80);
    p.drawPath(trend);
}

}  // namespace qv
