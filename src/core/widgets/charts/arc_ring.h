#pragma once

// A doughnut drawn along an arc (a full turn or less): each slice a stretch of the arc sized by its
// value, with flat or rounded ends, the ring's thickness given by inner and outer radius as fractions
// of its box. The geometry is pure; `paintArcRing` only draws what it returns.

#include <QColor>
#include <QRectF>

#include <vector>

class QPainter;

namespace qv {

enum class ArcCapStyle { flat, round };

struct ArcRingSlice {
    double value = 0;
    QColor color;  // transparent: the stretch stays empty
};

struct ArcRingStyle {
    // Degrees clockwise from twelve o'clock; the end may pass 360 (234 to 486 is an arc open at the bottom).
    double startAngle = 0;
    double endAngle = 360;
    double innerFraction = 0.78;  // of the box's half side
    double outerFraction = 1.0;
    ArcCapStyle caps = ArcCapStyle::flat;
};

// One stretch of the arc, clockwise from twelve o'clock.
struct ArcRingSegment {
    int index = 0;  // the slice's position in the input
    double start = 0;
    double sweep = 0;

    bool operator==(const ArcRingSegment&) const = default;
};

// One segment per slice above zero, each over its share of the arc, in input order. `progress` (0…1)
// draws only the first part of the whole arc, as an entry animation does; segments past it are left
// out, the one it cuts is shortened.
std::vector<ArcRingSegment> arcRingSegments(const std::vector<double>& values, double startAngle, double endAngle,
                                            double progress = 1);

// The angle a rounded end takes at the middle of the ring: half the thickness along the mid radius.
double arcRingCapDegrees(double innerRadius, double outerRadius);

// Paints the slices into the square centred in `box`.
void paintArcRing(QPainter& painter, const QRectF& box, const std::vector<ArcRingSlice>& slices,
                  const ArcRingStyle& style, double progress = 1);

}  // namespace qv
