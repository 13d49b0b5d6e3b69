#include "core/widgets/charts/doughnut_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qv {
namespace {

double chord(double width, double radius) {
    return 2 * std::asin(width / (2 * radius)) * 180 / std::numbers::pi;
}

TEST(DoughnutLayout, SectionsShareTheTurnAndLeaveGapsOfConstantWidth) {
    const auto s = doughnutLayout({0.5, 0.25, 0.25}, 88, 36, 2);
    ASSERT_EQ(s.size(), 3u);
    // Half, quarter, quarter of the turn, each centred in its share.
    const double outerGap = chord(2, 88);
    const double innerGap = chord(2, 36);
    EXPECT_NEAR(s[0].outerStart, outerGap / 2, 1e-9);
    EXPECT_NEAR(s[0].outerSweep, 180 - outerGap, 1e-9);
    EXPECT_NEAR(s[1].outerStart, 180 + outerGap / 2, 1e-9);
    EXPECT_NEAR(s[2].outerStart + s[2].outerSweep, 360 - outerGap / 2, 1e-9);
    // The same gap in pixels is more degrees on the inner edge.
    EXPECT_GT(innerGap, outerGap);
    EXPECT_NEAR(s[1].innerStart, 180 + innerGap / 2, 1e-9);
    EXPECT_NEAR(s[1].innerSweep, 90 - innerGap, 1e-9);
    // Both edges of a section share its middle.
    for (const auto& x : s)
        EXPECT_NEAR(x.outerStart + x.outerSweep / 2, x.innerStart + x.innerSweep / 2, 1e-9);
}

TEST(DoughnutLayout, EdgeCases) {
    struct Case {
        const char* what;
        std::vector<double> values;
        std::vector<int> indices;
    } cases[] = {
        {"nothing", {}, {}},
        {"all zero", {0, 0}, {}},
        {"zero, negative and not-a-number take no share", {0, 3, -2, std::nan(""), 1}, {1, 4}},
    };
    for (const auto& c : cases) {
        std::vector<int> got;
        for (const auto& s : doughnutLayout(c.values, 88, 36, 2)) got.push_back(s.index);
        EXPECT_EQ(got, c.indices) << c.what;
    }
    // One section is the whole ring, without a gap.
    const auto one = doughnutLayout({0, 7}, 88, 36, 2);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (DoughnutSection{1, 0, 360, 0, 360}));
    // A sliver thinner than the gap keeps its place but draws nothing on the inner edge.
    const auto thin = doughnutLayout({1000, 1}, 88, 36, 2);
    ASSERT_EQ(thin.size(), 2u);
    EXPECT_EQ(thin[1].innerSweep, 0);
    EXPECT_GE(thin[1].outerSweep, 0);
}

}  // namespace
}  // namespace qv
