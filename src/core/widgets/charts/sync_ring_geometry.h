#pragma once

// The sync ring's pure geometry: which slices a set of counts becomes, how big the icon, label and badge
// are for a given side, and where each slice sits on the ring. The ring widget only draws what these return.

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace qv {

// One weighted part of a ring; a value that is not above zero (or not a number) is not drawn.
struct SyncRingSegment {
    double value = 0;
    QColor color;
};

struct SyncRingSlice {
    int index = 0;       // position among the drawn slices
    double percent = 0;  // share of the total, 0…100
    QColor color;

    bool operator==(const SyncRingSlice&) const = default;
};

// The segments above zero as shares of their sum, in order; with none, one full slice in `track`.
// No minimum size: a tiny share stays a tiny arc.
std::vector<SyncRingSlice> syncRingSlices(const std::vector<SyncRingSegment>& segments, const QColor& track);

// One slice's place on the ring, in degrees clockwise from twelve o'clock.
struct SyncRingArc {
    double start = 0;
    double sweep = 0;

    bool operator==(const SyncRingArc&) const = default;
};

// Each slice over its share of the full turn, starting at the top; with two or more slices a gap of
// `gapPercent` of the turn is taken between neighbours, half from each side (a slice thinner than its
// gap gets a sweep of 0). A single slice is the whole ring.
std::vector<SyncRingArc> syncRingArcs(const std::vector<SyncRingSlice>& slices, double gapPercent = 1.0);

// Sizes of the ring's parts for one side.
struct SyncRingMetrics {
    double side = 0;
    double iconSize = 0;
    double labelFontSize = 0;
    double inset = 0;     // of the centre content, on every side
    double labelGap = 0;  // between icon and label

    bool operator==(const SyncRingMetrics&) const = default;
};

// `size` when given; otherwise the shorter side offered, or 72 when that is unbounded or not a number.
double syncRingSide(std::optional<double> size, QSizeF offered);
SyncRingMetrics syncRingMetrics(double side, double iconScale);

// The badge text: the count below 100, "99+" from 100 on, empty (no badge) at 0 or less.
QString syncRingBadgeText(int count);
// The badge's top-right anchor relative to the icon box's top-right corner: up and to the right.
QPointF syncRingBadgeOffset(double iconSize);

// The ring's inner radius as a share of its outer one.
inline constexpr double kSyncRingInnerFraction = 0.8;
// One full turn of the spinning arc.
inline constexpr int kSyncRingSpinMs = 1100;

}  // namespace qv
