#pragma once

#include "features/assets/presentation/asset_price_chart_model.h"

#include <QPixmap>
#include <QStringList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QTimer;

namespace qv {

// An asset's daily prices as candles or a closing line over an index time axis that zooms (wheel) and pans
// (drag) on its own, with a price axis fitted to the visible days, trade badges on their days and a details
// layer (a dashed line and a box with the day's prices) that follows the mouse or, after a long press, the
// pressed pointer. The chart itself is rendered once per change of data, size or range; hovering only moves
// the two detail layers.
class AssetPriceChart : public QWidget {
    Q_OBJECT
public:
    // Formats a price for the details box.
    using PriceText = std::function<QString(const Decimal&)>;

    explicit AssetPriceChart(QWidget* parent = nullptr);
    ~AssetPriceChart() override;

    // New data keeps the zoom the user made; the first data shows its initial range.
    void setData(price_chart::ChartData data, PriceText priceText);
    const price_chart::ChartData& data() const { return data_; }

    price_chart::AxisRange visibleRange() const { return visible_; }
    // None while the price axis follows all days.
    std::optional<price_chart::AxisRange> priceRange() const { return priceRange_; }
    std::optional<int> highlightedIndex() const { return highlighted_; }
    bool detailsMode() const { return detailsMode_; }
    // The horizontal pixel of an index along the time axis, in the chart's coordinates.
    double pixelOfIndex(double index) const;
    double pixelOfPrice(double price) const;
    // How often the chart layer was rendered (hover must not render it).
    int renderCount() const { return renderCount_; }

    // The time-axis gestures: zoom around an index (a factor below 1 zooms in), pan by some indexes, back
    // to the whole range. Each refits the price axis.
    void zoomBy(double factor, double anchorIndex);
    void panBy(double indexes);
    void resetZoom();

    // The details at a pointer position, or none.
    void showDetailsAt(const QPointF& position);
    void hideDetails();

    static constexpr int kLongPressMs = 450;
    static constexpr double kLongPressSlop = 12;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF plotRect() const;
    price_chart::AxisRange shownPriceRange() const;
    void fitPriceToVisible();
    void rangeChanged();
    void render();
    void placeMarkers();
    void setHighlighted(std::optional<int> index);
    void pointerUp();

    price_chart::ChartData data_;
    PriceText priceText_;
    bool hasData_ = false;
    price_chart::AxisRange visible_;
    std::optional<price_chart::AxisRange> priceRange_;
    std::optional<int> highlighted_;
    QPixmap layer_;
    bool dirty_ = true;
    int renderCount_ = 0;

    QTimer* longPress_;
    std::optional<QPointF> downAt_;
    std::optional<QPointF> dragFrom_;
    bool detailsMode_ = false;
    bool panned_ = false;

    QWidget* line_;
    QWidget* box_;
    QLabel* boxDay_;
    QLabel* boxLines_[4] = {};
    QList<QLabel*> markers_;
    std::vector<QStringList> boxTexts_;
};

}  // namespace qv
