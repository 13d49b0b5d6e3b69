/*
 * Draws a column of equal-height rows through a callback, with no child widgets. setRows fixes the
 * widget's height from the count and the row height, and paintEvent turns the exposed area back
 * into row numbers.
 */
#include "core/widgets/forms/painted_row_list.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace qv {

PaintedRowList::PaintedRowList(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PaintedRowList::setRows(int count, int rowHeight, PaintRow paintRow) {
    count_ = std::max(0, count);
    // At least 1, because the row height is a divisor both here and in paintEvent.
    rowHeight_ = std::max(1, rowHeight);
    paintRow_ = std::move(paintRow);
    // Beyond this a widget cannot grow; a list that long is cut rather than overlapping.
    const int maxRows = QWIDGETSIZE_MAX / rowHeight_;
    count_ = std::min(count_, maxRows);
    setFixedHeight(count_ * rowHeight_);
    updateGeometry();
    update();
}

QSize PaintedRowList::sizeHint() const {
    return {160, count_ * rowHeight_};
}

QSize PaintedRowList::minimumSizeHint() const {
    return {0, count_ * rowHeight_};
}

void PaintedRowList::paintEvent(QPaintEvent* event) {
    if (!paintRow_ || count_ == 0) return;
    const QRect dirty = event->rect();
    // With rows 40 high, an exposed area from y 90 to y 170 gives rows 2 to 4. The clamp keeps the
    // callback within 0 to count_ - 1.
    const int first = std::clamp(dirty.top() / rowHeight_, 0, count_ - 1);
    const int last = std::clamp(dirty.bottom() / rowHeight_, 0, count_ - 1);
    QPainter p(this);
    for (int row = first; row <= last; ++row) {
        p.save();
        paintRow_(p, row, QRect(0, row * rowHeight_, width(), rowHeight_));
        p.restore();
    }
}

}  // namespace qv
