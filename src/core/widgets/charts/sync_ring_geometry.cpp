/*
 * Turns raw counts into what a ring painter needs: weights become percentage shares, shares become
 * start and sweep angles, and one side length gives the sizes of the parts inside. The slices from
 * the first step can go straight into the arc step. Nothing here keeps state, so each result
 * depends on its arguments alone.
 */
#include "core/widgets/charts/sync_ring_geometry.h"

#include <QPointF>

#include <algorithm>
#include <cmath>

namespace qv {

std::vector<SyncRingSlice> syncRingSlices(const std::vector<SyncRingSegment>& segments, const QColor& track) {
    std::vector<const SyncRingSegment*> kept;
    double sum = 0;
    for (const auto& s : segments) {
        if (!(s.value > 0) || !std::isfinite(s.value)) continue;  // NaN fails the first test too
        kept.push_back(&s);
        sum += s.value;
    }
    // Finite values can still add up to infinity, which would make the shares useless, so that sum
    // falls back to the track too.
    if (kept.empty() || !(sum > 0) || !std::isfinite(sum)) return {{0, 100.0, track}};
    std::vector<SyncRingSlice> slices;
    slices.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        slices.push_back({static_cast<int>(i), kept[i]->value / sum * 100.0, kept[i]->color});
    return slices;
}

std::vector<SyncRingArc> syncRingArcs(const std::vector<SyncRingSlice>& slices, double gapPercent) {
    std::vector<SyncRingArc> arcs;
    arcs.reserve(slices.size());
    const double gap = slices.size() > 1 ? std::max(0.0, gapPercent) * 3.6 : 0.0;
    double at = 0;
    for (const auto& s : slices) {
        const double share = s.percent * 3.6;
        const double sweep = std::max(0.0, share - gap);
        // The gap is split evenly: a 270° share with a 3.6° gap starts 1.8° in and sweeps 266.4°.
        arcs.push_back({at + (share - sweep) / 2, sweep});
        at += share;
    }
    return arcs;
}

double syncRingSide(std::optional<double> size, QSizeF offered) {
    if (size) return std::max(0.0, *size);
    const double shorter = std::min(offered.width(), offered.height());
    if (!std::isfinite(shorter)) return 72;
    return std::max(0.0, shorter);
}

SyncRingMetrics syncRingMetrics(double side, double iconScale) {
    SyncRingMetrics m;
    m.side = side;
    // Small and large rings hit the limits: side 40 at scale 0.32 gives 12.8, raised to 16.
    m.iconSize = std::clamp(iconScale * side, 16.0, 38.0);
    m.labelFontSize = std::clamp(0.14 * side, 8.0, 13.0);
    m.inset = 0.13 * side;
    m.labelGap = 0.03 * side;
    return m;
}

QString syncRingBadgeText(int count) {
    if (count <= 0) return {};
    if (count >= 100) return QStringLiteral("99+");
    return QString::number(count);
}

QPointF syncRingBadgeOffset(double iconSize) { return {0.45 * iconSize, -0.4 * iconSize}; }

}  // namespace qv
