#include "core/widgets/charts/arc_ring.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <vector>

namespace qv {
namespace {

TEST(ArcRingTest, SegmentsShareTheArcAndFollowTheEntryProgress) {
    using Segs = std::vector<ArcRingSegment>;
    // A 252-degree arc open at the bottom, split 0.25 / 0.75.
    EXPECT_EQ(arcRingSegments({0.25, 0.75}, 234, 486), (Segs{{0, 234, 63}, {1, 297, 189}}));
    // Half way through the entry only the first half of the whole arc is drawn.
    EXPECT_EQ(arcRingSegments({0.25, 0.75}, 234, 486, 0.5), (Segs{{0, 234, 63}, {1, 297, 63}}));
    const auto early = arcRingSegments({0.25, 0.75}, 234, 486, 0.1);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_NEAR(early[0].sweep, 25.2, 1e-9);
    // Values at or below zero (and not-a-number) take no share; nothing without a positive value.
    EXPECT_EQ(arcRingSegments({0, 1, -2, std::nan("")}, 0, 360), (Segs{{1, 0, 360}}));
    EXPECT_TRUE(arcRingSegments({0, -1}, 0, 360).empty());
    EXPECT_TRUE(arcRingSegments({1}, 0, 360, 0).empty());
    EXPECT_TRUE(arcRingSegments({1}, 90, 90).empty());
}

TEST(ArcRingTest, RoundEndsStayInsideTheirSegment) {
    // Ring 78..100 of a 100-wide box: the caps take 11 px at a mid radius of 89 px, about 7.08 degrees.
    EXPECT_NEAR(arcRingCapDegrees(78, 100), 11.0 / 89 * 180 / 3.14159265358979, 1e-9);
    QImage image(200, 200, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        paintArcRing(p, QRectF(0, 0, 200, 200), {{0.5, Qt::black}, {0.5, Qt::transparent}},
                     {.startAngle = 0, .endAngle = 360, .caps = ArcCapStyle::round});
    }
    // The right half is drawn (three o'clock), the left half is not; nothing spills past twelve o'clock
    // into the left half's top or past six into its bottom.
    EXPECT_EQ(image.pixelColor(189, 100), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(11, 100), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(92, 11), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(92, 189), QColor(Qt::white));
}

}  // namespace
}  // namespace qv
