#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace qv {

// Lines over evenly spaced points sharing one value range: straight or curved, optionally with a
// gradient area below. All geometry comes from line_chart_geometry; this widget only paints.
class LineChart : public QWidget {
    Q_OBJECT
public:
    enum class Color { primary, tertiary };

    struct Series {
        std::vector<double> values;
        Color color = Color::primary;
        double width = 2.4;
        std::optional<double> smoothness;  // curved when set
        bool area = false;                 // gradient from 24 % to 2 % of the colour
    };

    struct Options {
        double margin = 0;  // share of the span added above and below
        bool grid = false;  // horizontal lines every quarter of the range
        std::function<QString(std::size_t position)> bottomLabel;
        std::function<QString(std::size_t position)> tooltip;
    };

    explicit LineChart(int height, QWidget* parent = nullptr);

    // Changes animate linearly over 150 ms when the number of points stays the same.
    void setSeries(std::vector<Series> series, Options options);
    const std::vector<Series>& series() const { return series_; }
    // The point whose tooltip shows, if any.
    std::optional<std::size_t> hoveredPosition() const { return hovered_; }
    void showTooltipAt(std::optional<std::size_t> position);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::size_t pointCount() const;
    QRectF plotRect() const;
    void hoverAt(double x);

    std::vector<Series> series_;
    std::vector<std::vector<double>> from_;  // the values an animation starts from
    Options options_;
    double progress_ = 1;
    QVariantAnimation* animation_;
    std::optional<std::size_t> hovered_;
    int height_;
};

}  // namespace qv
