#pragma once

// The pure geometry of the holdings weight pie: slice angles, the target arcs around and into it with
// the clip that notches over-weight slices, the merging of small slices into "other", the targets that
// stay visible after merging, hit testing and the placement of the slice labels. The chart only paints
// what these return.

#include "features/dashboard/holdings_data/holdings_weight_models.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <string>
#include <vector>

namespace qv {

// Angles are radians, 0 at 3 o'clock, growing clockwise on screen (y grows downwards).
inline constexpr double kHoldingsWeightPieStart = -1.5707963267948966;  // 12 o'clock

enum class HoldingsWeightTargetArcKind { reduce, increase, equal };
enum class HoldingsWeightTargetLayer { inside, outside };

struct HoldingsWeightTargetArc {
    std::string sliceId;
    HoldingsWeightTargetArcKind kind = HoldingsWeightTargetArcKind::equal;
    double startAngle = 0;
    double sweepAngle = 0;
    double innerRadius = 0;
    double outerRadius = 0;

    bool operator==(const HoldingsWeightTargetArc&) const = default;
};

struct HoldingsWeightSliceAngle {
    double start = 0;
    double sweep = 0;
    double share = 0;  // value ÷ total
    double mid() const { return start + sweep / 2; }
};

// One entry per slice, in order, starting at 12 o'clock; all zero sweeps when the total is not above 0.
std::vector<HoldingsWeightSliceAngle> holdingsWeightSliceAngles(const std::vector<HoldingsWeightSlice>& slices);

// One arc per slice with a target, in slice order; empty without slices, targets, a positive total or
// radius. The slice furthest from its target gets the deepest band (12 px), on a scale of at least 5
// percentage points.
std::vector<HoldingsWeightTargetArc> buildHoldingsWeightTargetArcs(const std::vector<HoldingsWeightSlice>& slices,
                                                                   const HoldingsWeightTargetMap& targets,
                                                                   double pieRadius);

// The area less one annular sector per reduce arc (between its inner radius and the pie's rim), centred
// in the area: the pie drawn through it shows a notch as deep as each slice's excess.
QPainterPath holdingsWeightPieClipPath(const QSizeF& area, const std::vector<HoldingsWeightTargetArc>& arcs,
                                       double pieRadius);

// A stroked arc of radius `radius` around `centre` from `start` over `sweep` (clockwise), as a path
// without a line to the centre.
QPainterPath holdingsWeightArcPath(QPointF centre, double radius, double start, double sweep);

// More than 6 slices of which more than 4 are not cash.
bool shouldCollapseHoldingsWeightSlices(const std::vector<HoldingsWeightSlice>& slices);
// The first four non-cash slices, one "other" slice holding the rest, then the cash slices; the list
// unchanged when nothing merges.
std::vector<HoldingsWeightSlice> collapseHoldingsWeightSlices(const std::vector<HoldingsWeightSlice>& slices);
// The targets of the shown slices; "other" gets the sum of the merged slices' targets when any has one.
HoldingsWeightTargetMap holdingsWeightVisibleTargets(const std::vector<HoldingsWeightSlice>& all,
                                                    const HoldingsWeightTargetMap& targets,
                                                    const std::vector<HoldingsWeightSlice>& shown);

// The pie's radius in an area: 76 % of the half of its shorter side on the small size, 66 % otherwise;
// 0 for an empty or unbounded area.
double holdingsWeightPieRadius(const QSizeF& area, bool small);

// The slice under `point`, within the pie of `radius` around `centre`; none outside it.
std::optional<int> holdingsWeightSliceAt(const std::vector<HoldingsWeightSliceAngle>& angles, QPointF centre,
                                         double radius, QPointF point);

// Labels: inside the slices on the small size, outside on a connector line otherwise.
struct HoldingsWeightLabelInput {
    double midAngle = 0;
    QSizeF textSize;  // of the label's text block
    bool visible = true;
    double priority = 0;  // the slice's share: when labels do not fit, the least important go first
};
struct HoldingsWeightLabelPlacement {
    int index = 0;         // into the inputs
    QRectF rect;           // where the text block goes
    QPointF anchor;        // on the rim (outside labels)
    QPointF elbow;         // end of the radial part of the connector
    QPointF end;           // where the connector meets the label
    bool outside = false;  // a connector is drawn
};
// Inside labels sit at 60 % of the radius; one that would cover a more important one is left out.
// Outside labels go to the side of their mid angle after a radial connector of `connector` px and a
// short horizontal run; each side is stacked so no two overlap, inside `area`, leaving out the least
// important labels of a side that cannot hold them all.
std::vector<HoldingsWeightLabelPlacement> placeHoldingsWeightLabels(const std::vector<HoldingsWeightLabelInput>& labels,
                                                                    const QRectF& area, QPointF centre, double radius,
                                                                    bool inside, double connector);

}  // namespace qv
