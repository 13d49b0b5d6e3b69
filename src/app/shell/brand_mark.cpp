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
    QLinearGradient fill(r.topLeft(), r.bottomRight());
    const QColor base = dark ? QColor(Qt::white) : theme.colors.primary;
    fill.setColorAt(0, base.lighter(dark ? 100 : 115));
    fill.setColorAt(1, dark ? base.darker(115) : base.darker(125));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, size_ * 0.28, size_ * 0.28);
    // A rising line through a ring: holdings growing over time.
    const QColor ink = dark ? theme.colors.primary : QColor(Qt::white);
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
