#include "core/widgets/charts/bar_layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

TEST(BarLayout, BarsStandOnTheZeroLine) {
    // Range −10…30 over 200 px: the zero line is 150 px from the top.
    const auto bars = layoutBars({30, -10, 15, 0}, 100, 200, 4);
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_EQ(bars[0], (BarRect{0, 0, 22, 150}));
    EXPECT_EQ(bars[1], (BarRect{26, 150, 22, 50}));
    EXPECT_EQ(bars[2], (BarRect{52, 75, 22, 75}));
    EXPECT_EQ(bars[3], (BarRect{78, 150, 22, 0}));
}

TEST(BarLayout, OneSidedAndEmptyRanges) {
    // All positive: the zero line is the bottom edge; all negative: the top edge.
    EXPECT_EQ(layoutBars({2, 4}, 10, 100, 0)[0], (BarRect{0, 50, 5, 50}));
    EXPECT_EQ(layoutBars({-2, -4}, 10, 100, 0)[1], (BarRect{5, 0, 5, 100}));
    // Nothing but zeros (or not-a-number): flat bars on the bottom edge.
    for (const auto& b : layoutBars({0, std::nan("")}, 10, 100, 0)) EXPECT_EQ(b.height, 0);
    EXPECT_TRUE(layoutBars({}, 10, 100, 0).empty());
}

TEST(BarLayout, ProportionFillIsClamped) {
    struct Case {
        std::optional<double> fraction;
        double fill;
    } cases[] = {{std::nullopt, 0}, {-0.2, 0}, {0, 0}, {0.25, 50}, {1, 200}, {1.7, 200}, {std::nan(""), 0}};
    for (const auto& c : cases) EXPECT_EQ(proportionFill(c.fraction, 200), c.fill);
}

}  // namespace
}  // namespace qv
