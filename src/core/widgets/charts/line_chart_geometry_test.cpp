#include "core/widgets/charts/line_chart_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv::line_chart {
namespace {

std::vector<std::size_t> every(std::size_t from, std::size_t to, std::size_t step) {
    std::vector<std::size_t> out;
    for (std::size_t i = from; i <= to; i += step) out.push_back(i);
    return out;
}

TEST(LineChartThinning, KeepsEveryStepAndTheLastPoint) {
    struct Case {
        std::size_t count;
        std::vector<std::size_t> kept;
    };
    std::vector<std::size_t> step2 = every(0, 180, 2);
    std::vector<std::size_t> step2Plus = step2;
    step2Plus.push_back(181);
    const Case cases[] = {
        {0, {}},
        {1, {0}},
        {2, {0, 1}},
        {180, every(0, 179, 1)},    // all drawn
        {181, step2},               // 0, 2, …, 180: the last is on the step
        {182, step2Plus},           // 181 added
        {361, every(0, 360, 3)},    // 360 is a multiple of 3: nothing added
    };
    for (const Case& c : cases) EXPECT_EQ(thinnedPositions(c.count), c.kept) << c.count;
}

TEST(LineChartThinning, NeverKeepsMoreThan181PointsAndAlwaysTheEnds) {
    for (std::size_t count : {183u, 359u, 500u, 3650u, 3651u, 100000u}) {
        const auto kept = thinnedPositions(count);
        EXPECT_LE(kept.size(), 181u) << count;
        EXPECT_EQ(kept.front(), 0u);
        EXPECT_EQ(kept.back(), count - 1) << count;
        for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_LT(kept[i - 1], kept[i]);
    }
}

TEST(LineChartRange, SpansEverySeriesWithTheMargin) {
    const auto range = sharedRange({{10, 20}, {5, 12}}, 0.08);
    ASSERT_TRUE(range);
    EXPECT_DOUBLE_EQ(range->min, 5 - 15 * 0.08);
    EXPECT_DOUBLE_EQ(range->max, 20 + 15 * 0.08);
    // Without margin the lines touch the edges; values that are not numbers are left out.
    const auto bare = sharedRange({{-3, std::numeric_limits<double>::quiet_NaN(), 4}}, 0);
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (ValueRange{-3, 4}));
    EXPECT_FALSE(sharedRange({{}, {}}, 0.08));
}

TEST(LineChartRange, AFlatLineSitsInTheMiddleOfAWidenedRange) {
    const auto range = sharedRange({{50, 50, 50}}, 0.08);
    ASSERT_TRUE(range);
    EXPECT_NEAR(range->min, 50 - 1.16, 1e-12);
    EXPECT_NEAR(range->max, 50 + 1.16, 1e-12);
    const Rect plot{0, 0, 100, 200};
    EXPECT_NEAR(toPixel(1, 3, 50, *range, plot).y, 100, 1e-9);
}

TEST(LineChartRange, GridLinesEveryQuarter) {
    EXPECT_EQ(gridValues({0, 100}), (std::vector<double>{0, 25, 50, 75, 100}));
    EXPECT_TRUE(gridValues({3, 3}).empty());
}

TEST(LineChartPixels, PositionsSpreadEvenlyAndValuesGrowUpwards) {
    const Rect plot{10, 20, 300, 100};
    const auto points = toPixels({0, 5, 10, 5}, {0, 10}, plot);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0], (Point{10, 120}));
    EXPECT_EQ(points[1], (Point{110, 70}));
    EXPECT_EQ(points[2], (Point{210, 20}));
    EXPECT_EQ(points[3], (Point{310, 70}));
}

TEST(LineChartCurve, ControlPointsFollowTheNeighbours) {
    const std::vector<Point> pts = {{0, 0}, {10, 10}, {20, 0}};
    // No smoothness: straight pieces, control points on the ends.
    const auto straight = smoothSegments(pts, 0);
    ASSERT_EQ(straight.size(), 2u);
    EXPECT_EQ(straight[0], (CubicSegment{{0, 0}, {10, 10}, {10, 10}}));
    EXPECT_EQ(straight[1], (CubicSegment{{10, 10}, {20, 0}, {20, 0}}));
    // With smoothness the tangent at the peak is flat (its neighbours are level), scaled by half the span.
    const auto curved = smoothSegments(pts, 0.2);
    ASSERT_EQ(curved.size(), 2u);
    EXPECT_EQ(curved[0].control1, (Point{0, 0}));      // the first point has no incoming tangent
    EXPECT_EQ(curved[0].control2, (Point{8, 10}));     // (20 − 0) / 2 × 0.2 = 2 back along x
    EXPECT_EQ(curved[1].control1, (Point{12, 10}));    // and 2 forward
    EXPECT_EQ(curved[1].control2, (Point{19, 1}));     // the last point looks back at its neighbour
    EXPECT_TRUE(smoothSegments({{1, 1}}, 0.15).empty());
}

TEST(LineChartLabels, AboutEveryThirdOnceEach) {
    struct Case {
        std::size_t count;
        std::vector<std::size_t> positions;
    };
    const Case cases[] = {
        {0, {}},
        {1, {0}},           // interval 0 becomes 1
        {2, {0, 1}},        // 0, ⅓, ⅔, 1 round to 0, 0, 1, 1: each shown once
        {5, {0, 1, 3, 4}},  // 0, 1.33, 2.67, 4
        {181, {0, 60, 120, 180}},
    };
    for (const Case& c : cases) EXPECT_EQ(bottomLabelPositions(c.count), c.positions) << c.count;
}

TEST(LineChartLabels, StayInsideAndDropOverlaps) {
    // The first would stick out on the left, the last on the right; the second overlaps the first.
    const auto lefts = placeLabels({0, 30, 200, 400}, {40, 40, 40, 40}, 400, 8);
    ASSERT_EQ(lefts.size(), 4u);
    EXPECT_EQ(lefts[0], 0.0);
    EXPECT_FALSE(lefts[1]);
    EXPECT_EQ(lefts[2], 180.0);
    EXPECT_EQ(lefts[3], 360.0);
    // A label wider than the chart is not drawn at all.
    EXPECT_FALSE(placeLabels({50}, {120}, 100)[0]);
}

TEST(LineChartHover, NearestPointAndTooltipInsideTheChart) {
    const Rect plot{0, 0, 100, 50};
    EXPECT_EQ(nearestPosition(-20, 5, plot), 0u);
    EXPECT_EQ(nearestPosition(37, 5, plot), 1u);   // 1.48
    EXPECT_EQ(nearestPosition(38, 5, plot), 2u);   // 1.52
    EXPECT_EQ(nearestPosition(500, 5, plot), 4u);
    EXPECT_FALSE(nearestPosition(10, 0, plot));

    const Rect bounds{0, 0, 300, 200};
    // Room above: centred over the point.
    EXPECT_EQ(placeTooltip({150, 100}, 80, 30, bounds, 10).top, 60);
    EXPECT_EQ(placeTooltip({150, 100}, 80, 30, bounds, 10).left, 110);
    // No room above: below it; at the right edge: moved in.
    const Rect corner = placeTooltip({295, 12}, 80, 30, bounds, 10);
    EXPECT_EQ(corner.top, 22);
    EXPECT_EQ(corner.left, 220);
}

TEST(LineChartAnimation, MovesEachValueAlongItsWay) {
    EXPECT_EQ(interpolate({0, 10}, {10, 30}, 0.5), (std::vector<double>{5, 20}));
    EXPECT_EQ(interpolate({0, 10}, {10, 30}, 2), (std::vector<double>{10, 30}));
    EXPECT_EQ(interpolate({0}, {10, 30}, 0.5), (std::vector<double>{10, 30}));  // other length: no motion
}

}  // namespace
}  // namespace qv::line_chart
