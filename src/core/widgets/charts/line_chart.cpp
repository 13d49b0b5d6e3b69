/*
 * Paints value series as lines and animates the change from one set to the next. setSeries keeps
 * the displayed values in from_ and restarts progress_; paintEvent blends from_ towards series_ by
 * progress_, derives one range from the blended values and maps everything through it. Mouse
 * events go through hoverAt to showTooltipAt, which stores hovered_ for the next paint. Hit
 * testing and painting both take their area from plotRect and have to keep doing so.
 */
#include "core/widgets/charts/line_chart.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "core/formatting/finance_formatter.h"
#include "core/widgets/charts/chart_animation.h"
#include "core/widgets/charts/chart_text.h"
#include "core/widgets/charts/line_chart_geometry.h"
#include "core/widgets/theme.h"

namespace qv {

namespace {

constexpr double kLineLabelGap = 6;  // between the plot and the bottom labels
constexpr double kLineTooltipMaxWidth = 120;

line_chart::Rect lineRect(const QRectF& r) {
    return {r.left(), r.top(), r.width(), r.height()};
}

QPointF lineQPoint(const line_chart::Point& p) {
    return {p.x, p.y};
}

// `points` must not be empty, because the path starts at its front; paintEvent skips series with
// fewer than two values before calling this.
QPainterPath lineChartPath(const std::vector<line_chart::Point>& points, std::optional<double> smoothness) {
    QPainterPath path(lineQPoint(points.front()));
    if (smoothness) {
        for (const auto& s : line_chart::smoothSegments(points, *smoothness))
            path.cubicTo(lineQPoint(s.control1), lineQPoint(s.control2), lineQPoint(s.end));
    } else {
        for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(lineQPoint(points[i]));
    }
    return path;
}

}  // namespace

LineChart::LineChart(int height, QWidget* parent) : QWidget(parent), height_(height) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without tracking, Qt delivers move events only while a button is held, and the tooltip would
    // not follow a plain hover.
    setMouseTracking(true);
    animation_ = progressAnimation(this, &progress_, 150);
}

void LineChart::setSeries(std::vector<Series> series, Options options) {
    // Start from what is shown now, so an interrupted animation continues smoothly.
    std::vector<std::vector<double>> shown;
    // Has to run before series_ and progress_ are overwritten below. A value halfway from 10 to 20
    // is captured as 15, and the new animation leaves from there.
    for (std::size_t i = 0; i < series_.size(); ++i)
        shown.push_back(i < from_.size() ? line_chart::interpolate(from_[i], series_[i].values, progress_)
                                         : series_[i].values);
    // Values are blended place by place, so an animation needs the same number of series and equal
    // lengths pair by pair. A first call, with no old series, shows its data at once.
    bool sameShape = !series_.empty() && series_.size() == series.size();
    for (std::size_t i = 0; sameShape && i < series.size(); ++i)
        sameShape = series_[i].values.size() == series[i].values.size();
    series_ = std::move(series);
    options_ = std::move(options);
    hovered_.reset();
    animation_->stop();
    if (sameShape && isVisible()) {
        from_ = std::move(shown);
        progress_ = 0;
        animation_->start();
    } else {
        from_.clear();
        progress_ = 1;
    }
    update();
}

void LineChart::showTooltipAt(std::optional<std::size_t> position) {
    // A position past the longest series counts as none, and an unchanged one returns early, so
    // mouse moves around one point cause no repaint.
    if (position && *position >= pointCount()) position.reset();
    if (position == hovered_) return;
    hovered_ = position;
    update();
}

QSize LineChart::sizeHint() const {
    return {400, height_};
}

std::size_t LineChart::pointCount() const {
    std::size_t n = 0;
    for (const auto& s : series_) n = std::max(n, s.values.size());
    return n;
}

QRectF LineChart::plotRect() const {
    // The 0.85 matches the font scale paintEvent uses for the labels. With a font height of 20, 17
    // + 6 = 23 pixels are kept free, so a widget 200 high has a plot of 200 - 8 - 23 = 169.
    const double labels = options_.bottomLabel ? QFontMetricsF(font()).height() * 0.85 + kLineLabelGap : 0;
    // Room for the line's width at the edges, so the first and last points are not cut.
    return QRectF(4, 4, width() - 8, height() - 8 - labels);
}

void LineChart::hoverAt(double x) {
    if (!options_.tooltip || pointCount() < 2) return;
    showTooltipAt(line_chart::nearestPosition(x, pointCount(), lineRect(plotRect())));
}

void LineChart::mouseMoveEvent(QMouseEvent* event) {
    hoverAt(event->position().x());
    QWidget::mouseMoveEvent(event);
}

void LineChart::mousePressEvent(QMouseEvent* event) {
    hoverAt(event->position().x());
    QWidget::mousePressEvent(event);
}

void LineChart::leaveEvent(QEvent* event) {
    showTooltipAt(std::nullopt);
    QWidget::leaveEvent(event);
}

void LineChart::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    scaleFont(small, 0.85);
    const std::size_t count = pointCount();
    if (count < 2) {
        p.setPen(theme.colors.onSurfaceVariant);
        p.drawText(rect(), Qt::AlignCenter, kMissingValueText);
        return;
    }
    std::vector<std::vector<double>> shown;
    shown.reserve(series_.size());
    for (std::size_t i = 0; i < series_.size(); ++i)
        shown.push_back(progress_ < 1 && i < from_.size()
                            ? line_chart::interpolate(from_[i], series_[i].values, progress_)
                            : series_[i].values);
    // The range comes from the blended values, so the scale moves along with the lines during an
    // animation. Without a finite value there is no range and nothing more is drawn.
    const auto range = line_chart::sharedRange(shown, options_.margin);
    if (!range) return;
    const QRectF plot = plotRect();
    const line_chart::Rect area = lineRect(plot);

    if (options_.grid) {
        p.setPen(QPen(withOpacity(theme.colors.outlineVariant, 0.4), 1));
        for (double v : line_chart::gridValues(*range)) {
            // A one-pixel line centred on a half coordinate fills a single pixel row at a scale of
            // 1; on a whole one, antialiasing would spread it over two. A y of 40.3 becomes 40.5.
            const double y = std::round(line_chart::toPixel(0, count, v, *range, area).y) + 0.5;
            p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        }
    }

    for (std::size_t i = 0; i < series_.size(); ++i) {
        const Series& s = series_[i];
        if (s.values.size() < 2) continue;
        const QColor color = s.color == Color::primary ? theme.colors.primary : theme.colors.tertiary;
        const auto points = line_chart::toPixels(shown[i], *range, area);
        const QPainterPath line = lineChartPath(points, s.smoothness);
        if (s.area) {
            // The area is the line's path taken down to the plot's bottom edge and back under the
            // first point. It is filled before the stroke so that the line stays on top.
            QPainterPath fill = line;
            fill.lineTo(points.back().x, plot.bottom());
            fill.lineTo(points.front().x, plot.bottom());
            fill.closeSubpath();
            QLinearGradient gradient(0, plot.top(), 0, plot.bottom());
            gradient.setColorAt(0, withOpacity(color, 0.24));
            gradient.setColorAt(1, withOpacity(color, 0.02));
            p.fillPath(fill, gradient);
        }
        p.setPen(QPen(color, s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(line);
    }

    if (options_.bottomLabel) {
        p.setFont(small);
        p.setPen(theme.colors.onSurfaceVariant);
        const QFontMetricsF metrics(small);
        std::vector<std::size_t> positions = line_chart::bottomLabelPositions(count);
        std::vector<QString> texts;
        std::vector<double> anchors;
        std::vector<double> widths;
        for (std::size_t position : positions) {
            texts.push_back(options_.bottomLabel(position));
            anchors.push_back(line_chart::toPixel(position, count, range->min, *range, area).x);
            widths.push_back(metrics.horizontalAdvance(texts.back()));
        }
        const auto lefts = line_chart::placeLabels(anchors, widths, width());
        const double top = plot.bottom() + kLineLabelGap;
        for (std::size_t i = 0; i < lefts.size(); ++i)
            if (lefts[i]) p.drawText(QRectF(*lefts[i], top, widths[i] + 1, metrics.height()), Qt::AlignLeft, texts[i]);
    }

    if (hovered_ && options_.tooltip && *hovered_ < count) {
        const QString text = options_.tooltip(*hovered_);
        // The marker follows the first series in its blended state; when that series is too short
        // for the position, it sits at the bottom of the range.
        const double value = series_.front().values.size() > *hovered_ ? shown.front()[*hovered_] : range->min;
        const line_chart::Point anchor = line_chart::toPixel(*hovered_, count, value, *range, area);
        p.setPen(QPen(withOpacity(theme.colors.onSurfaceVariant, 0.5), 1, Qt::DashLine));
        p.drawLine(QPointF(anchor.x, plot.top()), QPointF(anchor.x, plot.bottom()));
        p.setPen(Qt::NoPen);
        p.setBrush(theme.colors.primary);
        p.drawEllipse(lineQPoint(anchor), 3.5, 3.5);
        p.setFont(small);
        const QFontMetricsF metrics(small);
        const QRectF textBox = metrics.boundingRect(QRectF(0, 0, kLineTooltipMaxWidth, 1000),
                                                    Qt::AlignCenter | Qt::TextWordWrap, text);
        // The padding of 16 by 10 is the 8 and 5 per side that the text rectangle takes off again
        // below, so the two must change together. Text of 60 by 14 gives a box of 76 by 24.
        const double w = std::min(kLineTooltipMaxWidth, textBox.width()) + 16;
        const double h = textBox.height() + 10;
        const line_chart::Rect box =
            line_chart::placeTooltip(anchor, w, h, lineRect(QRectF(rect())));
        const QRectF r(box.left, box.top, box.width, box.height);
        // The pen is still NoPen from the marker, so the box gets no outline.
        p.setBrush(withOpacity(theme.colors.inverseSurface, 0.92));
        p.drawRoundedRect(r, 6, 6);
        p.setPen(theme.colors.onInverseSurface);
        p.drawText(r.adjusted(8, 5, -8, -5), Qt::AlignCenter | Qt::TextWordWrap, text);
    }
}

}  // namespace qv
