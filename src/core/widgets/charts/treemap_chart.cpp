/*
 * Paints the items as rounded, coloured tiles with as much text as fits. setItems stores the list
 * and schedules a repaint, and paintEvent lays the tiles out afresh from the widget's current
 * size, so no geometry is kept that could go stale. Rectangles, palette colours and texts are
 * matched by index.
 */
#include "core/widgets/charts/treemap_chart.h"

#include "core/widgets/elided_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "core/widgets/chart_colors.h"
#include "core/widgets/charts/chart_text.h"
#include "core/widgets/charts/treemap_layout.h"
#include "core/widgets/theme.h"

namespace qv {

TreemapChart::TreemapChart(int height, QWidget* parent) : QWidget(parent), height_(height) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TreemapChart::setItems(std::vector<Item> items) {
    items_ = std::move(items);
    update();
}

QSize TreemapChart::sizeHint() const {
    return {400, height_};
}

void TreemapChart::paintEvent(QPaintEvent*) {
    if (items_.empty()) return;
    std::vector<Decimal> values;
    values.reserve(items_.size());
    for (const auto& item : items_) values.push_back(item.value);
    const auto rects = sliceAndDiceLayout(values, width(), height());
    const ChartColors palette = ChartColors::of(this);
    const QColor textColor = Theme::of(this).colors.onPrimary;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont bold = font();
    scaleFont(bold, 0.92);
    bold.setBold(true);
    QFont small = font();
    scaleFont(small, 0.85);
    // The layout returns one rectangle per value in the same order, so i is also the index into
    // items_.
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const TreemapRect& r = rects[i];
        // The inset on both neighbours leaves a gap of 3 pixels between them. A slice up to 3
        // pixels thin, or an empty one, has nothing left and is skipped below.
        const QRectF tile = QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)).adjusted(1.5, 1.5, -1.5, -1.5);
        if (tile.width() <= 0 || tile.height() <= 0) continue;
        QColor fill = palette.at(static_cast<qsizetype>(i));
        fill.setAlphaF(0.85f);
        QPainterPath path;
        path.addRoundedRect(tile, 4, 4);
        p.fillPath(path, fill);
        // Judged on the rectangle before the insets: a width above 54 still leaves more than 43
        // pixels for text after 3 and 8 are taken off.
        const TreemapTileText text = treemapTileText(r);
        if (!text.label) continue;
        const QRectF inner = tile.adjusted(4, 4, -4, -4);
        p.setPen(textColor);
        p.setFont(bold);
        const QFontMetricsF boldMetrics(bold);
        p.drawText(inner, Qt::AlignLeft | Qt::AlignTop,
                   elideAtWordBoundary(items_[i].label, boldMetrics, inner.width()));
        if (!text.value) continue;
        p.setFont(small);
        const QFontMetricsF smallMetrics(small);
        // The value starts 2 pixels under the label, measured with the label's own bold font.
        const QRectF below = inner.adjusted(0, boldMetrics.height() + 2, 0, 0);
        p.drawText(below, Qt::AlignLeft | Qt::AlignTop,
                   elideAtWordBoundary(items_[i].valueText, smallMetrics, below.width()));
    }
}

}  // namespace qv
