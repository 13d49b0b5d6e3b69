/*
 * Draws values as a ring of coloured sections and blends from the previous values to new ones.
 * Setting values keeps the old set and starts an animation of the progress; each repaint mixes
 * both sets by that progress, lays out the result and fills one path per section.
 */
#include "core/widgets/charts/doughnut_chart.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "core/widgets/charts/chart_animation.h"
#include "core/widgets/chart_colors.h"
#include "core/widgets/charts/doughnut_layout.h"

namespace qv {

DoughnutChart::DoughnutChart(double radius, double holeRadius, double gap, QWidget* parent)
    : QWidget(parent), radius_(radius), hole_(holeRadius), gap_(gap) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The first radius is the ring's thickness, added to the hole to reach the outer edge. With
    // radius 30 and hole 20 the side is 104, which leaves 2 pixels free around the ring.
    const int side = static_cast<int>(2 * (radius_ + hole_) + 4);
    setFixedSize(side, side);
}

void DoughnutChart::setValues(std::vector<double> values) {
    from_ = values_;
    values_ = std::move(values);
    // Sets of different size have no matching pairs to blend, and a hidden chart needs no
    // animation, so both jump to the final values.
    if (from_.size() != values_.size() || !isVisible()) {
        progress_ = 1;
        update();
        return;
    }
    // Each change creates its own animation, which deletes itself when it stops.
    progressAnimation(this, &progress_, 150)->start(QAbstractAnimation::DeleteWhenStopped);
}

QSize DoughnutChart::sizeHint() const {
    const int side = static_cast<int>(2 * (radius_ + hole_) + 4);
    return {side, side};
}

void DoughnutChart::paintEvent(QPaintEvent*) {
    std::vector<double> shown = values_;
    // The blend happens before the layout, so the angles come from the mixed values: from 10 to 30
    // at progress 0.25 gives 15.
    if (progress_ < 1 && from_.size() == values_.size())
        for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = from_[i] + (values_[i] - from_[i]) * progress_;
    const double outer = radius_ + hole_;
    const auto sections = doughnutLayout(shown, outer, hole_, gap_);
    if (sections.empty()) return;
    const ChartColors palette = ChartColors::of(this);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const QRectF outerBox(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer);
    const QRectF innerBox(centre.x() - hole_, centre.y() - hole_, 2 * hole_, 2 * hole_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Qt counts degrees counter-clockwise from three o'clock; the layout clockwise from twelve.
    const auto qt = [](double clockwise) { return 90.0 - clockwise; };
    for (const DoughnutSection& s : sections) {
        QPainterPath path;
        // A full turn has no side edges to join; two ellipses under the odd-even rule leave the
        // hole unfilled.
        if (s.outerSweep >= 360) {
            path.addEllipse(outerBox);
            path.addEllipse(innerBox);
            path.setFillRule(Qt::OddEvenFill);
        } else {
            path.arcMoveTo(outerBox, qt(s.outerStart));
            path.arcTo(outerBox, qt(s.outerStart), -s.outerSweep);
            // The inner arc runs back from its end to its start; arcTo adds the line between the
            // arcs and closing the path adds the other side.
            path.arcTo(innerBox, qt(s.innerStart + s.innerSweep), s.innerSweep);
            path.closeSubpath();
        }
        p.fillPath(path, palette.at(s.index));
    }
}

}  // namespace qv
