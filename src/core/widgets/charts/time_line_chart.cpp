/*
 * Draws series of timed values as lines and moves between data sets with one progress value
 * running from 0 to 1. New data either blends from the values on screen, when the shape is
 * unchanged, or is uncovered from the left by a growing clip. Painting maps each value through the
 * shared time-line geometry, cuts the line into runs at absent values, thins very dense series by
 * pixel column, and adds the time axis last. The old values must be captured before the new series
 * replaces them.
 */
#include "core/widgets/charts/time_line_chart.h"

#include "core/widgets/charts/chart_animation.h"
#include "core/widgets/charts/line_chart_geometry.h"
#include "core/widgets/charts/time_line_geometry.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {

namespace {

constexpr double kTimeLinePadding = 0.06;  // of the value span, above and below

// The pieces of `on` length, `off` apart, along the polyline; the pattern runs on across its corners.
void timeLineDashSegments(const std::vector<QPointF>& points, double on, double off, std::vector<QLineF>& out) {
    // The dash state lives outside the loop, so a corner does not restart the pattern. With 4 on
    // and 3 off, a first stretch of 10 gives dashes 0–4 and 7–10, and the next stretch begins with
    // the 1 still left of that dash. At least one of the two lengths must be above zero, or the
    // inner loop would not advance.
    bool drawing = true;
    double left = on;  // of the current dash or gap
    for (std::size_t i = 1; i < points.size(); ++i) {
        QPointF a = points[i - 1];
        const QPointF b = points[i];
        double length = QLineF(a, b).length();
        // Two equal points have no direction, and the division below would be by zero.
        if (length <= 0) continue;
        const QPointF step = (b - a) / length;
        while (length > 0) {
            const double take = std::min(left, length);
            const QPointF next = a + step * take;
            if (drawing) out.emplace_back(a, next);
            a = next;
            length -= take;
            left -= take;
            // Repeated subtraction can leave a tiny remainder instead of 0, which would otherwise
            // be drawn as a sliver of its own.
            if (left <= 1e-9) {
                drawing = !drawing;
                left = drawing ? on : off;
            }
        }
    }
}

}  // namespace

TimeLineChart::TimeLineChart(QWidget* parent) : QWidget(parent) {
    // The lines cover only part of the widget, so Qt has to keep filling the background before
    // each paint.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    animation_ = progressAnimation(this, &progress_, 250, QEasingCurve::OutCubic);
}

bool TimeLineChart::isAnimating() const { return animation_->state() == QAbstractAnimation::Running; }

void TimeLineChart::finishAnimation() {
    animation_->stop();
    // Stopping does not jump to the end value, so progress is set by hand; otherwise the chart
    // would stay at an in-between state.
    progress_ = 1;
    update();
}

void TimeLineChart::setSeries(std::vector<Series> series, Axis axis) {
    // Only the number of series and their value counts are compared, not times or colours. The
    // first data set has nothing to blend from and is therefore revealed.
    bool sameShape = !series_.empty() && series_.size() == series.size();
    for (std::size_t i = 0; sameShape && i < series.size(); ++i)
        sameShape = series_[i].values.size() == series[i].values.size();
    // Start from what is shown now, so an interrupted animation continues smoothly.
    std::vector<std::vector<std::optional<double>>> shown;
    if (sameShape) {
        for (std::size_t i = 0; i < series_.size(); ++i) {
            auto values = series_[i].values;
            // A value on its way from 10 to 20 at progress 0.5 is captured as 15, and the new
            // animation sets out from there. During a reveal the lines already stand at their
            // final values, so those are taken as they are.
            if (progress_ < 1 && i < from_.size() && !reveal_)
                for (std::size_t k = 0; k < values.size() && k < from_[i].size(); ++k)
                    if (values[k] && from_[i][k]) values[k] = *from_[i][k] + (*values[k] - *from_[i][k]) * progress_;
            shown.push_back(std::move(values));
        }
    }
    series_ = std::move(series);
    axis_ = std::move(axis);
    // Starting from the opposite extremes lets the first real time replace both. Without any times
    // first stays above last, and both become 0. Only the ends of each list are read, which relies
    // on ascending times.
    first_ = std::numeric_limits<std::int64_t>::max();
    last_ = std::numeric_limits<std::int64_t>::min();
    for (const auto& s : series_)
        if (!s.times.empty()) {
            first_ = std::min(first_, s.times.front());
            last_ = std::max(last_, s.times.back());
        }
    if (first_ > last_) first_ = last_ = 0;
    // Starting an animation that is already running does nothing, so it is stopped first to get
    // the full duration again.
    animation_->stop();
    from_ = std::move(shown);
    reveal_ = !sameShape;
    progress_ = 0;
    // A hidden chart skips the animation and shows the final state when it appears.
    if (isVisible() && !series_.empty()) animation_->start();
    else progress_ = 1;
    update();
}

void TimeLineChart::setAxis(Axis axis) {
    axis_ = std::move(axis);
    update();
}

namespace {

// The points of one pixel column of a dense line, reduced to the four that shape it.
struct ColumnBucket {
    int count = 0;
    double columnX = 0;
    QPointF first, low, high, last;
    // Arrival positions of the two extremes, needed to put them back in the order the line passed
    // through them.
    int lowAt = 0, highAt = 0;

    void add(QPointF point) {
        if (count == 0) {
            columnX = std::floor(point.x());
            first = low = high = point;
        }
        // Screen y grows downwards, so the low point is the one drawn highest. The strict
        // comparison keeps the earliest of equal points.
        if (point.y() < low.y()) {
            low = point;
            lowAt = count;
        }
        if (point.y() > high.y()) {
            high = point;
            highAt = count;
        }
        last = point;
        ++count;
    }
    void appendTo(std::vector<QPointF>& run) const {
        if (count == 0) return;
        run.push_back(first);
        if (count == 1) return;
        // For y values 5, 9, 7, 1, 4 the high point came first, so the column becomes 5, 9, 1, 4.
        const bool lowFirst = lowAt <= highAt;
        for (const auto& [point, at] : {lowFirst ? std::pair{low, lowAt} : std::pair{high, highAt},
                                        lowFirst ? std::pair{high, highAt} : std::pair{low, lowAt}}) {
            // An extreme that is also the first or last point is added by the lines around this
            // loop and must not appear twice.
            if (at != 0 && at != count - 1) run.push_back(point);
        }
        run.push_back(last);
    }
};

}  // namespace

void TimeLineChart::paintEvent(QPaintEvent*) {
    if (series_.empty() || width() <= 0 || height() <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const auto band = time_line::verticalBand(height(), axis_.visible);
    const bool moving = progress_ < 1 && !reveal_;

    // Blends only where both the old and the new value exist. A value that appears takes its final
    // place at once, and one that vanishes is a gap at once.
    auto shownValue = [&](std::size_t i, std::size_t k) -> std::optional<double> {
        const auto& v = series_[i].values[k];
        if (!moving || !v || i >= from_.size() || k >= from_[i].size() || !from_[i][k]) return v;
        return *from_[i][k] + (*v - *from_[i][k]) * progress_;
    };
    // One range per axis over every value that axis draws (final values, so the scale does not jump).
    std::vector<std::optional<double>> primary, secondary;
    for (const auto& s : series_) {
        auto& target = s.secondary ? secondary : primary;
        target.insert(target.end(), s.values.begin(), s.values.end());
    }
    const auto primaryRange = time_line::paddedRange(primary, kTimeLinePadding);
    const auto secondaryRange = time_line::paddedRange(secondary, kTimeLinePadding);

    // A reveal moves the clip edge and not the values: at half progress on a 300 px chart, 151 px
    // are visible.
    if (reveal_ && progress_ < 1) p.setClipRect(QRectF(0, 0, w * progress_ + 1, height()));

    std::vector<QPointF> run;
    std::vector<QLineF> dashes;
    for (std::size_t i = 0; i < series_.size(); ++i) {
        const Series& s = series_[i];
        const auto& range = s.secondary ? secondaryRange : primaryRange;
        if (!range) continue;
        // Round caps would lengthen each dash by half the pen width at both ends; at width 2 the 3
        // px gap would shrink to 1.
        QPen pen(s.color, s.width, Qt::SolidLine, s.dashed ? Qt::FlatCap : Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Guards the indexing below when a series has fewer values than times, or the reverse.
        const std::size_t n = std::min(s.times.size(), s.values.size());
        // Far more points than pixel columns (years of days): a column keeps its first, lowest, highest
        // and last point in their order, which draws the same at pixel resolution at a fraction of the cost.
        const bool dense = static_cast<double>(n) > 2 * w;
        // Points with a gap on both sides, kept for the dots drawn after the lines.
        std::vector<QPointF> singles;
        auto flush = [&] {
            if (run.size() == 1) singles.push_back(run.front());
            else if (run.size() > 1 && s.dashed) {
                // Dashes cut here and drawn as plain segments: far cheaper than the painter's dash stroker.
                dashes.clear();
                // Each run starts with a fresh dash, so the pattern does not carry on over a gap.
                timeLineDashSegments(run, 4, 3, dashes);
                if (!dashes.empty()) p.drawLines(dashes.data(), static_cast<int>(dashes.size()));
            } else if (run.size() > 1 && dense) {
                // As separate segments: one long zigzag outline is what makes the painter's stroker slow.
                dashes.clear();
                for (std::size_t j = 1; j < run.size(); ++j) dashes.emplace_back(run[j - 1], run[j]);
                p.drawLines(dashes.data(), static_cast<int>(dashes.size()));
            } else if (run.size() > 1) {
                p.drawPolyline(run.data(), static_cast<int>(run.size()));
            }
            // The buffer is shared by all series, so it must be empty before the next run or the
            // two would be joined.
            run.clear();
        };
        ColumnBucket column;
        auto flushColumn = [&] {
            column.appendTo(run);
            column = ColumnBucket();
        };
        for (std::size_t k = 0; k < n; ++k) {
            const auto v = shownValue(i, k);
            if (!v) {
                // The open column has to go into the run before the run is drawn; the other way
                // round its points would end up on the far side of the gap.
                flushColumn();
                flush();
                continue;
            }
            const QPointF point(time_line::xForTime(s.times[k], first_, last_, w),
                                time_line::yForValue(*v, *range, band));
            if (!dense) {
                run.push_back(point);
                continue;
            }
            // An empty bucket holds column 0 only as a default, so the count is tested before the
            // columns are compared.
            if (column.count > 0 && std::floor(point.x()) != column.columnX) flushColumn();
            column.add(point);
        }
        // The loop draws only when it meets a gap, so the last column and run are still waiting
        // here.
        flushColumn();
        flush();
        if (n <= time_line::kMarkerMaxPoints) {
            // Circles 3 × 3 with a 2 px border in the series colour.
            p.setPen(QPen(s.color, 2));
            p.setBrush(s.color);
            for (std::size_t k = 0; k < n; ++k)
                if (const auto v = shownValue(i, k))
                    p.drawEllipse(QPointF(time_line::xForTime(s.times[k], first_, last_, w),
                                          time_line::yForValue(*v, *range, band)),
                                  1.5, 1.5);
        } else if (!singles.empty()) {
            // A value between two gaps would not show as a line.
            p.setPen(Qt::NoPen);
            p.setBrush(s.color);
            // The dot is 1 px wider than the line: a width of 2 gives a radius of 1.5.
            for (const auto& point : singles) p.drawEllipse(point, s.width / 2 + 0.5, s.width / 2 + 0.5);
        }
    }
    // The axis is not part of the reveal and is drawn at full width from the first frame.
    p.setClipping(false);

    if (!axis_.visible) return;
    const double axisY = band.bottom + 0.5;
    QColor line = axis_.lineColor;
    p.setPen(QPen(line, 0.5));
    p.drawLine(QPointF(0, axisY), QPointF(time_line::usableWidth(w), axisY));
    // The axis line stands without labels too. Calling an empty std::function would throw, so it
    // is tested before the ticks are read.
    if (!axis_.label || axis_.ticks.empty()) return;
    QFont f = font();
    f.setPointSizeF(axis_.fontPointSize);
    p.setFont(f);
    p.setPen(axis_.labelColor);
    // Measured with the same font the painter uses, or the widths handed to the placement would
    // not match the drawn text.
    const QFontMetricsF metrics(f);
    std::vector<QString> texts;
    std::vector<double> anchors, widths;
    for (const auto t : axis_.ticks) {
        texts.push_back(axis_.label(t));
        anchors.push_back(time_line::xForTime(t, first_, last_, w));
        widths.push_back(metrics.horizontalAdvance(texts.back()));
    }
    // Anchors, widths and texts share one index, and the result is read by it too; an entry
    // without a position is a hidden label. The text box is 1 px wider than measured, which leaves
    // room for rounding.
    const auto lefts = line_chart::placeLabels(anchors, widths, w, 6);
    for (std::size_t k = 0; k < lefts.size(); ++k)
        if (lefts[k])
            p.drawText(QRectF(*lefts[k], axisY + 2, widths[k] + 1, metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                       texts[k]);
}

}  // namespace qv
