#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace qv {

// Lines over a time-linear x axis with two value axes (the primary one and a secondary one), gaps where a
// value is absent, markers on short series, dashes, and a time axis with interval ticks whose colliding
// labels are hidden. The plot spans x from 0 to the width less time_line::kRightMargin, with no padding of
// the time range: all geometry comes from time_line_geometry, which overlays (a crosshair) use too.
class TimeLineChart : public QWidget {
    Q_OBJECT
public:
    struct Series {
        std::vector<std::int64_t> times;  // microseconds since the epoch, ascending
        std::vector<std::optional<double>> values;  // one per time; absent leaves a gap
        QColor color;
        double width = 2.0;
        bool dashed = false;     // 4 on, 3 off
        bool secondary = false;  // against the secondary value axis
    };

    struct Axis {
        bool visible = false;
        std::vector<std::int64_t> ticks;
        std::function<QString(std::int64_t)> label;
        double fontPointSize = 8.5;
        QColor labelColor;
        QColor lineColor;
    };

    explicit TimeLineChart(QWidget* parent = nullptr);

    // A change animates over 250 ms: values move from what is shown when every series keeps its length,
    // else the lines are drawn in from the left.
    void setSeries(std::vector<Series> series, Axis axis);
    // A new axis (another size) without animating the lines.
    void setAxis(Axis axis);
    const std::vector<Series>& series() const { return series_; }
    const Axis& axis() const { return axis_; }
    // The first and last moment over all series (0 and 0 without points).
    std::int64_t firstTime() const { return first_; }
    std::int64_t lastTime() const { return last_; }
    bool isAnimating() const;
    // Paints the final state at once (previews and renderings).
    void finishAnimation();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Series> series_;
    std::vector<std::vector<std::optional<double>>> from_;
    Axis axis_;
    std::int64_t first_ = 0;
    std::int64_t last_ = 0;
    double progress_ = 1;
    bool reveal_ = false;
    QVariantAnimation* animation_;
};

}  // namespace qv
