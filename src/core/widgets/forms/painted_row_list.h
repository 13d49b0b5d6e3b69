#pragma once

#include <QWidget>

#include <functional>

class QPainter;

namespace qv {

// A column of same-height rows that the owner paints, with no widget per row: only the rows inside
// the area being repainted are drawn, so a list of thousands (every holding of a large portfolio)
// costs what the rows in view cost. It takes its full height, for a page that scrolls as a whole.
class PaintedRowList : public QWidget {
    Q_OBJECT
public:
    // Paints row `row` into `rect` (the row's band, full width); the painter is saved and restored
    // around each call.
    using PaintRow = std::function<void(QPainter& painter, int row, const QRect& rect)>;

    explicit PaintedRowList(QWidget* parent = nullptr);

    void setRows(int count, int rowHeight, PaintRow paintRow);
    int rowCount() const { return count_; }
    int rowHeight() const { return rowHeight_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_ = 0;
    int rowHeight_ = 1;
    PaintRow paintRow_;
};

}  // namespace qv
