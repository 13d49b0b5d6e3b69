/*
 * Turns holdings slices and their targets into angles, bands, clip paths, hit results and label
 * boxes, through free functions that share no state and work on their arguments alone. Collapsing
 * comes first: the list it returns is what holdingsWeightVisibleTargets needs to fold targets onto
 * the "other" slice, and the arcs are then built from that list and those targets. The arcs feed
 * the clip path, which must get the same pie radius. Slice angles and target arcs are accumulated
 * in two separate loops from the same start, so a change to one needs the same change in the other
 * to keep arcs on their slices.
 */
#include "features/dashboard/presentation/holdings/holdings_weight_chart_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

double weightDegrees(double radians) { return radians * 180.0 / std::numbers::pi; }

QRectF weightCircleRect(QPointF centre, double radius) {
    return {centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius};
}

// Because y grows downwards, a positive sine moves the point down: angle -π/2 gives the top of the
// circle and π/2 the bottom.
QPointF weightPolar(QPointF centre, double radius, double angle) {
    return {centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle)};
}

}  // namespace

std::vector<HoldingsWeightSliceAngle> holdingsWeightSliceAngles(const std::vector<HoldingsWeightSlice>& slices) {
    std::vector<HoldingsWeightSliceAngle> out(slices.size());
    Decimal total;
    for (const auto& s : slices) total += s.value;
    // The sign is tested on the Decimal sum, before it becomes the double used as divisor. With a
    // total of zero or less no division happens, and the slices keep zero share and sweep at the
    // 12 o'clock start.
    const bool positive = total > Decimal(0);
    const double t = total.toDouble();
    double a = kHoldingsWeightPieStart;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        out[i].start = a;
        if (!positive) continue;
        // A negative value gets share 0 and so takes no angle; the next slice then starts where
        // this one does.
        out[i].share = std::max(0.0, slices[i].value.toDouble() / t);
        out[i].sweep = out[i].share * kTwoPi;
        a += out[i].sweep;
    }
    return out;
}

std::vector<HoldingsWeightTargetArc> buildHoldingsWeightTargetArcs(const std::vector<HoldingsWeightSlice>& slices,
                                                                   const HoldingsWeightTargetMap& targets,
                                                                   double r) {
    std::vector<HoldingsWeightTargetArc> arcs;
    // Written as !(r > 0) so that a NaN radius is turned away along with zero and negative ones.
    if (slices.empty() || !(r > 0) || targets.empty()) return arcs;
    Decimal totalDecimal;
    for (const auto& s : slices) totalDecimal += s.value;
    if (!(totalDecimal > Decimal(0))) return arcs;
    const double total = totalDecimal.toDouble();
    // Looks a target up by slice id and limits it to 0..1. Both loops below go through it, so the
    // scale and the bands rest on the same clamped figure.
    auto targetOf = [&](const HoldingsWeightSlice& s) -> std::optional<double> {
        const auto it = targets.find(s.id);
        if (it == targets.end()) return std::nullopt;
        return std::clamp(it->second.toDouble(), 0.0, 1.0);
    };
    // The scale needs a pass of its own, since the depth of the first band already depends on the
    // widest gap among the targeted slices. The floor of 0.05 keeps tiny gaps from looking
    // dramatic: if the widest gap is 0.01, its band gets 0.01 / 0.05 = 0.2 of the variable depth,
    // not all of it.
    double largest = 0;
    for (const auto& s : slices)
        if (const auto t = targetOf(s)) largest = std::max(largest, std::abs(*t - s.value.toDouble() / total));
    largest = std::max(largest, 0.05);

    double a = kHoldingsWeightPieStart;
    for (const auto& s : slices) {
        const double share = s.value.toDouble() / total;
        const double sweep = share * kTwoPi;
        const auto target = targetOf(s);
        if (target && sweep > 0) {
            // The inset separates neighbouring arcs. It is one degree at each end for sweeps of
            // 12.5° and up, and 8 % of the sweep below that, so a thin slice still keeps 84 % of
            // its sweep as an arc.
            const double inset = std::min(sweep * 0.08, std::numbers::pi / 180);
            const double arcSweep = sweep - 2 * inset;
            if (arcSweep > 0) {
                HoldingsWeightTargetArc arc{s.id, HoldingsWeightTargetArcKind::equal, a + inset, arcSweep, 0, 0};
                const double delta = *target - share;
                // Shares come from a floating-point division, so a target counts as met within a
                // millionth. It is drawn as a 2 px ring just off the rim.
                if (std::abs(delta) < 0.000001) {
                    arc.innerRadius = r + 0.5;
                    arc.outerRadius = r + 2.5;
                } else if (delta > 0) {
                    // The band starts 3 px off the rim and is 4 to 12 px thick. With a gap of 0.1
                    // on a scale of 0.2, n is 0.5 and the band runs from r + 3 to r + 11.
                    const double n = std::min(delta / largest, 1.0);
                    arc.kind = HoldingsWeightTargetArcKind::increase;
                    arc.innerRadius = r + 3;
                    arc.outerRadius = r + 7 + 8 * n;
                } else {
                    const double n = std::min(-delta / largest, 1.0);
                    arc.kind = HoldingsWeightTargetArcKind::reduce;
                    // This band lies inside the pie, 4 to 12 px deep from the rim.
                    // holdingsWeightPieClipPath cuts down to this inner radius.
                    arc.innerRadius = r - (4 + 8 * n);
                    arc.outerRadius = r;
                }
                arcs.push_back(std::move(arc));
            }
        }
        // The angle moves on for slices without a target too; otherwise later arcs would slide off
        // their slices.
        a += sweep;
    }
    return arcs;
}

QPainterPath holdingsWeightArcPath(QPointF centre, double radius, double start, double sweep) {
    // The path begins exactly where the arc does, because arcTo first draws a line from the
    // current position to the arc's start.
    QPainterPath path(weightPolar(centre, radius, start));
    // Qt counts degrees counter-clockwise with y up; ours run clockwise on screen.
    path.arcTo(weightCircleRect(centre, radius), -weightDegrees(start), -weightDegrees(sweep));
    return path;
}

QPainterPath holdingsWeightPieClipPath(const QSizeF& area, const std::vector<HoldingsWeightTargetArc>& arcs,
                                       double pieRadius) {
    QPainterPath clip;
    clip.addRect(QRectF(QPointF(0, 0), area));
    if (!(pieRadius > 0)) return clip;
    const QPointF centre(area.width() / 2, area.height() / 2);
    QPainterPath cut;
    for (const auto& arc : arcs) {
        if (arc.kind != HoldingsWeightTargetArcKind::reduce) continue;
        // Traces the outline of one notch: clockwise along the rim, then back along the inner
        // radius with the opposite sweep. The second arcTo adds the radial edge at the far end,
        // and closing the subpath adds the one at the start.
        QPainterPath sector(weightPolar(centre, pieRadius, arc.startAngle));
        sector.arcTo(weightCircleRect(centre, pieRadius), -weightDegrees(arc.startAngle), -weightDegrees(arc.sweepAngle));
        sector.arcTo(weightCircleRect(centre, arc.innerRadius), -weightDegrees(arc.startAngle + arc.sweepAngle),
                     weightDegrees(arc.sweepAngle));
        sector.closeSubpath();
        cut.addPath(sector);
    }
    if (cut.isEmpty()) return clip;
    // With the default odd-even rule, an area covered by two sectors would count as outside the
    // cut; winding fill joins them.
    cut.setFillRule(Qt::WindingFill);
    return clip.subtracted(cut);
}

bool shouldCollapseHoldingsWeightSlices(const std::vector<HoldingsWeightSlice>& slices) {
    const auto nonCash = std::count_if(slices.begin(), slices.end(),
                                       [](const auto& s) { return s.kind != HoldingsWeightSliceKind::cash; });
    return slices.size() > 6 && nonCash > 4;
}

std::vector<HoldingsWeightSlice> collapseHoldingsWeightSlices(const std::vector<HoldingsWeightSlice>& slices) {
    if (!shouldCollapseHoldingsWeightSlices(slices)) return slices;
    std::vector<HoldingsWeightSlice> kept, rest, cash;
    // Goes by list position, not by value, so the caller's order decides which four stay. Cash
    // takes none of the four places and moves to the end, wherever it stood.
    for (const auto& s : slices) {
        if (s.kind == HoldingsWeightSliceKind::cash)
            cash.push_back(s);
        else if (kept.size() < 4)
            kept.push_back(s);
        else
            rest.push_back(s);
    }
    if (rest.empty()) return slices;
    HoldingsWeightSlice other;
    // The id must match the key that holdingsWeightVisibleTargets writes, since the arcs find
    // their targets by slice id. Fields not set here keep their defaults.
    other.id = "other";
    other.kind = HoldingsWeightSliceKind::other;
    for (const auto& s : rest) {
        other.value += s.value;
        other.members.insert(other.members.end(), s.members.begin(), s.members.end());
    }
    kept.push_back(std::move(other));
    kept.insert(kept.end(), cash.begin(), cash.end());
    return kept;
}

HoldingsWeightTargetMap holdingsWeightVisibleTargets(const std::vector<HoldingsWeightSlice>& all,
                                                    const HoldingsWeightTargetMap& targets,
                                                    const std::vector<HoldingsWeightSlice>& shown) {
    HoldingsWeightTargetMap visible;
    if (targets.empty()) return visible;
    std::vector<std::string> shownIds;
    bool otherShown = false;
    for (const auto& s : shown) {
        if (s.kind == HoldingsWeightSliceKind::other) {
            otherShown = true;
            continue;
        }
        shownIds.push_back(s.id);
        if (const auto it = targets.find(s.id); it != targets.end()) visible[s.id] = it->second;
    }
    if (!otherShown) return visible;
    Decimal sum;
    bool any = false;
    for (const auto& s : all) {
        // Cash is not merged by collapseHoldingsWeightSlices, so its target must not count towards
        // "other".
        if (s.kind == HoldingsWeightSliceKind::cash) continue;
        if (std::find(shownIds.begin(), shownIds.end(), s.id) != shownIds.end()) continue;
        if (const auto it = targets.find(s.id); it != targets.end()) {
            sum += it->second;
            any = true;
        }
    }
    // The flag, not the sum, decides: merged targets that add up to zero still give "other" a
    // target, while having none leaves it out.
    if (any) visible["other"] = sum;
    return visible;
}

double holdingsWeightPieRadius(const QSizeF& area, bool small) {
    const double w = area.width(), h = area.height();
    if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0)) return 0;
    return std::min(w, h) / 2 * (small ? 0.76 : 0.66);
}

std::optional<int> holdingsWeightSliceAt(const std::vector<HoldingsWeightSliceAngle>& angles, QPointF centre,
                                         double radius, QPointF point) {
    const double dx = point.x() - centre.x(), dy = point.y() - centre.y();
    // Compares squared distances, and a point exactly on the rim still counts as a hit.
    if (!(radius > 0) || dx * dx + dy * dy > radius * radius) return std::nullopt;
    double rel = std::atan2(dy, dx) - kHoldingsWeightPieStart;
    rel = std::fmod(rel, kTwoPi);
    // Measured from 12 o'clock, the angle is negative only in the upper left quarter. At 10:30 it
    // is -45°, which becomes 315° and so falls into the range the slice starts use.
    if (rel < 0) rel += kTwoPi;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const double start = angles[i].start - kHoldingsWeightPieStart;
        // The start belongs to the slice and the end does not, so a point on a shared edge goes to
        // the later slice. Slices with no sweep are passed over.
        if (angles[i].sweep > 0 && rel >= start && rel < start + angles[i].sweep) return static_cast<int>(i);
    }
    return std::nullopt;
}

std::vector<HoldingsWeightLabelPlacement> placeHoldingsWeightLabels(const std::vector<HoldingsWeightLabelInput>& labels,
                                                                    const QRectF& area, QPointF centre, double radius,
                                                                    bool inside, double connector) {
    std::vector<HoldingsWeightLabelPlacement> out;
    std::vector<std::size_t> byPriority;
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i].visible) byPriority.push_back(i);
    // Labels are placed from most to least important, so an earlier one holds its place against
    // later ones. Equal priorities keep their input order.
    std::stable_sort(byPriority.begin(), byPriority.end(),
                     [&](std::size_t a, std::size_t b) { return labels[a].priority > labels[b].priority; });
    if (inside) {
        for (const auto i : byPriority) {
            const QPointF at = weightPolar(centre, radius * 0.6, labels[i].midAngle);
            QRectF rect(QPointF(0, 0), labels[i].textSize);
            rect.moveCenter(at);
            const bool covers = std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.rect.intersects(rect); });
            if (!covers) out.push_back({static_cast<int>(i), rect, at, at, at, false});
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
        return out;
    }
    constexpr double kRun = 8;  // horizontal part of a connector
    constexpr double kPad = 3;  // between connector and text
    constexpr double kGap = 2;  // between stacked labels
    // Index 0 is the left side and 1 the right; used holds the height taken so far on each, gaps
    // included.
    std::vector<HoldingsWeightLabelPlacement> sides[2];
    double used[2] = {0, 0};
    for (const auto i : byPriority) {
        const double a = labels[i].midAngle;
        const bool right = std::cos(a) >= 0;
        HoldingsWeightLabelPlacement p;
        p.index = static_cast<int>(i);
        p.outside = true;
        p.anchor = weightPolar(centre, radius, a);
        p.elbow = weightPolar(centre, radius + connector, a);
        p.end = QPointF(p.elbow.x() + (right ? kRun : -kRun), p.elbow.y());
        const QSizeF size = labels[i].textSize;
        const double left = right ? p.end.x() + kPad : p.end.x() - kPad - size.width();
        p.rect = QRectF(left, p.elbow.y() - size.height() / 2, size.width(), size.height());
        // Never past the area's side: the text is cut to what fits.
        if (right && p.rect.right() > area.right()) p.rect.setRight(std::max(p.rect.left(), area.right()));
        if (!right && p.rect.left() < area.left()) p.rect.setLeft(std::min(p.rect.right(), area.left()));
        // A side holds what fits its height, the most important first.
        const double need = size.height() + (sides[right ? 1 : 0].empty() ? 0 : kGap);
        // Only heights are budgeted here; positions are settled below. A label that does not fit
        // is passed over, but a lower one further on may still get in.
        if (used[right ? 1 : 0] + need > area.height()) continue;
        used[right ? 1 : 0] += need;
        sides[right ? 1 : 0].push_back(p);
    }
    // Labels were admitted by priority, so they are first put in vertical order. Take three 24 px
    // labels with tops at 118, 123 and 128 and a bottom edge at 160. The downward pass gives 118,
    // 144 and 170, which runs past the edge; the upward pass then lifts them to 84, 110 and 136.
    for (auto& side : sides) {
        std::stable_sort(side.begin(), side.end(),
                         [](const auto& a, const auto& b) { return a.rect.center().y() < b.rect.center().y(); });
        // Downwards: each below the one above it.
        for (std::size_t k = 1; k < side.size(); ++k) {
            const double minTop = side[k - 1].rect.bottom() + kGap;
            if (side[k].rect.top() < minTop) side[k].rect.moveTop(minTop);
        }
        // Back upwards from the bottom edge, as far as the top edge allows.
        for (std::size_t k = side.size(); k-- > 0;) {
            double maxBottom = area.bottom();
            if (k + 1 < side.size()) maxBottom = std::min(maxBottom, side[k + 1].rect.top() - kGap);
            if (side[k].rect.bottom() > maxBottom) side[k].rect.moveBottom(maxBottom);
            if (side[k].rect.top() < area.top() && k == 0) side[k].rect.moveTop(area.top());
        }
        // The connector's end follows the moved label while the elbow stays on its radius, so the
        // last piece may slant.
        for (auto& p : side) p.end.setY(p.rect.center().y());
        out.insert(out.end(), side.begin(), side.end());
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return out;
}

}  // namespace qv
