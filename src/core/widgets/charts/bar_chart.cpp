/*
 * Two bar widgets of fixed height that stretch in width. Their setters store the input and request
 * a repaint; geometry and theme colours are worked out anew in each paint event, so a resize needs
 * no stored layout to be refreshed.
 */
#include "core/widgets/charts/bar_chart.h"

#include <QPainter>
#include <QPainterPath>

#include "core/widgets/chart_colors.h"
#include "core/widgets/charts/bar_layout.h"
#include "core/widgets/theme.h"

namespace qv {

ProportionBar::ProportionBar(int height, double radius, QWidget* parent) : QWidget(parent), radius_(radius) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The fraction is kept as given, so the getter may return a value outside 0…1; clamping happens
// only when painting.
void ProportionBar::setFraction(std::optional<double> fraction) {
    fraction_ = fraction;
    update();
}

void ProportionBar::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize ProportionBar::sizeHint() const {
    return {200, height()};
}

void ProportionBar::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.fillPath(track, withOpacity(theme.colors.onSurface, 0.08));
    // A missing or non-positive fraction gives 0, which leaves just the track visible.
    const double fill = proportionFill(fraction_, width());
    if (fill <= 0) return;
    QPainterPath bar;
    bar.addRoundedRect(QRectF(0, 0, fill, height()), radius_, radius_);
    // Until setColor is called the bar takes the theme's primary colour, read at paint time.
    p.fillPath(bar, color_.value_or(theme.colors.primary));
}

BarChart::BarChart(int height, QWidget* parent) : QWidget(parent) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BarChart::setValues(std::vector<double> values, std::vector<QColor> colors) {
    values_ = std::move(values);
    colors_ = std::move(colors);
    update();
}

QSize BarChart::sizeHint() const {
    return {320, height()};
}

void BarChart::paintEvent(QPaintEvent*) {
    // The layout returns one bar per value in the same order, so index i also selects the bar's
    // colour.
    const auto bars = layoutBars(values_, width(), height(), 4);
    const ChartColors palette = ChartColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const BarRect& b = bars[i];
        if (b.height <= 0) continue;
        QPainterPath path;
        path.addRoundedRect(QRectF(b.left, b.top, b.width, b.height), 2, 2);
        // The colour list may be shorter than the values; bars beyond its end take the palette's
        // first colour.
        p.fillPath(path, i < colors_.size() ? colors_[i] : palette.at(0));
    }
}

}  // namespace qv
