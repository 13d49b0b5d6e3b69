/*
 * Turns slice values into stretches of an arc and strokes them as a ring. The painter passes all
 * slice values to the segment function, which drops those without a share, and finds each colour
 * again through the segment's index. Angles run clockwise from twelve o'clock until the path is
 * built, where they are converted to Qt's direction.
 */
#include "core/widgets/charts/arc_ring.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv {

std::vector<ArcRingSegment> arcRingSegments(const std::vector<double>& values, double startAngle, double endAngle,
                                            double progress) {
    std::vector<ArcRingSegment> out;
    const double span = endAngle - startAngle;
    // The negated comparisons also reject not-a-number, which a plain <= 0 test would let through.
    if (!(span > 0) || !(progress > 0)) return out;
    double total = 0;
    for (const double v : values)
        if (v > 0) total += v;
    // An infinite total would turn the shares into zero or not-a-number, so nothing is drawn.
    if (!(total > 0) || !std::isfinite(total)) return out;
    const double limit = startAngle + span * std::min(progress, 1.0);
    double at = startAngle;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!(values[i] > 0)) continue;
        // Shares refer to the whole arc, not the part shown, so a segment keeps its start while
        // progress grows. Values 0.25 and 0.75 from 234 to 486 at progress 0.5 give limit 360: the
        // first sweeps 63, the second starts at 297 and is cut from 189 to 63.
        const double sweep = span * values[i] / total;
        if (at >= limit) break;
        out.push_back({static_cast<int>(i), at, std::min(sweep, limit - at)});
        at += sweep;
    }
    return out;
}

double arcRingCapDegrees(double innerRadius, double outerRadius) {
    const double mid = (innerRadius + outerRadius) / 2;
    if (!(mid > 0)) return 0;
    return (outerRadius - innerRadius) / 2 / mid * 180 / std::numbers::pi;
}

void paintArcRing(QPainter& painter, const QRectF& box, const std::vector<ArcRingSlice>& slices,
                  const ArcRingStyle& style, double progress) {
    const double side = std::min(box.width(), box.height());
    if (!(side > 0)) return;
    const double half = side / 2;
    const double outer = half * style.outerFraction;
    const double inner = half * style.innerFraction;
    const double thickness = outer - inner;
    if (!(thickness > 0)) return;
    const double mid = (outer + inner) / 2;
    const QPointF centre = box.center();
    // A pen stroke spreads evenly to both sides of its path, so the arc follows the middle radius.
    const QRectF midBox(centre.x() - mid, centre.y() - mid, 2 * mid, 2 * mid);
    std::vector<double> values;
    values.reserve(slices.size());
    for (const auto& s : slices) values.push_back(s.value);
    const bool round = style.caps == ArcCapStyle::round;
    const double cap = round ? arcRingCapDegrees(inner, outer) : 0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (const ArcRingSegment& s : arcRingSegments(values, style.startAngle, style.endAngle, progress)) {
        const QColor color = slices[static_cast<std::size_t>(s.index)].color;
        // A transparent slice is skipped only here, after it has taken its share of the arc.
        if (color.alpha() == 0) continue;
        QPen pen(color, thickness, Qt::SolidLine, round ? Qt::RoundCap : Qt::FlatCap);
        painter.setPen(pen);
        if (!round && s.sweep >= 360) {
            painter.drawEllipse(midBox);
            continue;
        }
        // Rounded ends stay inside the segment: the stroke is shortened by a cap at each end; a segment
        // shorter than its two caps becomes a dot at its middle.
        const double sweep = std::max(s.sweep - 2 * cap, 0.0);
        // Centres the shortened stroke: a 63 degree segment with 7 degree caps becomes 49 degrees
        // starting 7 later.
        const double start = s.start + (s.sweep - sweep) / 2;
        // Qt counts degrees counter-clockwise from three o'clock.
        QPainterPath path;
        path.arcMoveTo(midBox, 90.0 - start);
        // The minimum of 0.01 leaves a path for the round caps when the sweep is 0; the minus sign
        // makes it run clockwise.
        path.arcTo(midBox, 90.0 - start, -std::max(sweep, 0.01));
        painter.drawPath(path);
    }
    painter.restore();
}

}  // namespace qv
