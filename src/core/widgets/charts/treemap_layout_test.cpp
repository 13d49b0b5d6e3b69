/*
 * Checks the partition against rectangles worked out by hand, then the size limits for tile texts.
 * The layout cases cover both starting directions, the empty and single-value lists, clamping and
 * the proportion of areas.
 */
#include "core/widgets/charts/treemap_layout.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Builds the decimals from text, so the inputs do not pass through binary floating point.
std::vector<Decimal> values(std::initializer_list<const char*> texts) {
    std::vector<Decimal> out;
    for (const char* t : texts) out.emplace_back(t);
    return out;
}

// Compares with a small tolerance because the edges are sums of floating-point shares.
void expectRect(const TreemapRect& r, double l, double t, double rt, double b) {
    EXPECT_NEAR(r.left, l, 1e-9);
    EXPECT_NEAR(r.top, t, 1e-9);
    EXPECT_NEAR(r.right, rt, 1e-9);
    EXPECT_NEAR(r.bottom, b, 1e-9);
}

TEST(TreemapLayout, AlternatesCutsAndLastTakesTheRest) {
    const auto r = sliceAndDiceLayout(values({"50", "30", "20"}), 600, 200);
    ASSERT_EQ(r.size(), 3u);
    expectRect(r[0], 0, 0, 300, 200);
    // The second value gets 30 of the remaining 50, so 0.6 of the height of 200.
    expectRect(r[1], 300, 0, 600, 120);
    expectRect(r[2], 300, 120, 600, 200);
}

TEST(TreemapLayout, TallBoxCutsAlongTheHeightFirst) {
    const auto r = sliceAndDiceLayout(values({"1", "1", "2"}), 100, 400);
    ASSERT_EQ(r.size(), 3u);
    // The box is higher than wide, so the first cut takes 1/4 of the height of 400; the next takes
    // 1/3 of the width.
    expectRect(r[0], 0, 0, 100, 100);
    expectRect(r[1], 0, 100, 100 / 3.0, 400);
    expectRect(r[2], 100 / 3.0, 100, 100, 400);
}

TEST(TreemapLayout, EdgeShapes) {
    EXPECT_TRUE(sliceAndDiceLayout({}, 600, 200).empty());
    const auto one = sliceAndDiceLayout(values({"7"}), 600, 200);
    ASSERT_EQ(one.size(), 1u);
    expectRect(one[0], 0, 0, 600, 200);
    // The share is of what remains: the second of three equal values halves the rest.
    const auto thirds = sliceAndDiceLayout(values({"1", "1", "1"}), 300, 300);
    EXPECT_NEAR(thirds[0].width(), 100, 1e-9);
    // Two equal values remain and the cut now runs along the height, giving half of 300.
    EXPECT_NEAR(thirds[1].height(), 150, 1e-9);
    // A value above the remaining total is clamped to the whole remaining box.
    const auto clamped = sliceAndDiceLayout(values({"10", "-5", "1"}), 100, 50);
    // The total is 6, so the first share of 10/6 is cut to 1.
    expectRect(clamped[0], 0, 0, 100, 50);
    // Areas are proportional to the values.
    const auto areas = sliceAndDiceLayout(values({"40", "25", "20", "10", "5"}), 500, 200);
    const double total = 500.0 * 200.0;
    const double expected[] = {0.40, 0.25, 0.20, 0.10, 0.05};
    for (std::size_t i = 0; i < areas.size(); ++i)
        EXPECT_NEAR(areas[i].width() * areas[i].height() / total, expected[i], 1e-9) << i;
}

TEST(TreemapLayout, TileTextThresholds) {
    struct Case {
        double w, h;
        bool label, value;
    } cases[] = {{54, 100, false, false}, {55, 29, true, false}, {55, 28, false, false},
                 {55, 47, true, true},    {55, 46, true, false}, {100, 100, true, true}};
    for (const auto& c : cases) {
        // With the corner at the origin, right and bottom are the width and height themselves.
        const auto t = treemapTileText({0, 0, c.w, c.h});
        EXPECT_EQ(t.label, c.label) << c.w << "x" << c.h;
        EXPECT_EQ(t.value, c.value) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace qv
