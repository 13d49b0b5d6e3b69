/*
 * Tests the tooltip at two levels: the pure placement and dash rules against tables of numbers,
 * then the overlay object in a themed host window. The window test shows two cards in turn and
 * hides the tooltip, counting the host's entries to prove that the layer is reused and then
 * removed.
 */
#include "features/dashboard/presentation/dashboard_chart_tooltip.h"

#include "core/widgets/overlay_host.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

namespace qv {
namespace {

// Each expected corner follows from the 12 px gap and the 8 px margin. Centred above (400, 300), a
// 100 x 50 card gets x = 400 - 50 = 350 and y = 300 - 12 - 50 = 238; with the anchor at y = 20 the
// result is -42, which clamps to 8.
TEST(DashboardChartTooltipTest, PlacementRuleTable) {
    struct Case {
        const char* what;
        QSizeF overlay, card;
        QPointF anchor;
        bool above;
        QPointF want;
    };
    const Case cases[] = {
        {"beside the pointer", {800, 600}, {100, 50}, {200, 200}, false, {212, 212}},
        {"flips left near the right edge", {800, 600}, {100, 50}, {750, 200}, false, {638, 212}},
        {"flips above near the bottom", {800, 600}, {100, 50}, {200, 560}, false, {212, 498}},
        {"both flips in a corner", {800, 600}, {100, 50}, {750, 560}, false, {638, 498}},
        {"wider than the overlay: x = 8", {300, 600}, {400, 50}, {100, 100}, false, {8, 112}},
        {"taller than the overlay: y = 8", {800, 100}, {100, 200}, {100, 50}, false, {112, 8}},
        {"above, centred", {800, 600}, {100, 50}, {400, 300}, true, {350, 238}},
        {"above near the top edge", {800, 600}, {100, 50}, {400, 20}, true, {350, 8}},
        {"above near the left edge", {800, 600}, {100, 50}, {10, 300}, true, {8, 238}},
        {"flipped left but clamped", {120, 600}, {100, 50}, {60, 100}, false, {8, 112}},
        {"flipped left, inside", {300, 600}, {100, 50}, {250, 100}, false, {138, 112}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dashboardChartTooltipPosition(c.overlay, c.card, c.anchor, c.above), c.want) << c.what;
}

TEST(DashboardChartTooltipTest, LineSampleDashes) {
    using Segments = std::vector<std::pair<double, double>>;
    EXPECT_EQ(dashboardChartLineSampleSegments(14, true), (Segments{{0, 3}, {5, 8}, {10, 13}}));
    // The third dash would end at 13 and is cut at the width.
    EXPECT_EQ(dashboardChartLineSampleSegments(12, true), (Segments{{0, 3}, {5, 8}, {10, 12}}));
    EXPECT_EQ(dashboardChartLineSampleSegments(10, false), (Segments{{0, 10}}));
    EXPECT_TRUE(dashboardChartLineSampleSegments(0, true).empty());
    EXPECT_TRUE(dashboardChartHoverEnabled());
}

TEST(DashboardChartTooltipTest, OneMouseTransparentEntryPerOverlay) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host(brightness, "en", QSize(480, 320));
        auto* chart = new QLabel("chart");
        host.setContent(chart);
        host.show();
        test::drainEvents();
        // The host may hold entries of its own, so the test compares with this count rather than
        // with zero.
        const int before = host.overlay()->entryCount();

        DashboardChartTooltipOverlay tooltip;
        tooltip.hide();  // nothing shown: nothing happens
        EXPECT_FALSE(tooltip.isShown());

        // A QPointer, so that the test can see the first card being deleted when the second takes
        // its place.
        QPointer<QWidget> first = new DashboardChartTooltipCard("Mar 2025", {{"Profit", "+1.2K", QColor("#34C759")}});
        tooltip.show(chart, first, chart->mapToGlobal(QPoint(100, 100)));
        test::drainEvents();
        ASSERT_TRUE(tooltip.isShown());
        EXPECT_TRUE(tooltip.entry()->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(tooltip.position(), QPointF(host.overlay()->area()->mapFromGlobal(chart->mapToGlobal(QPoint(100, 100)))));

        std::vector<DashboardChartTooltipRow> rows{
            {"Portfolio", "+12.3%", QColor("#007AFF"), false, true},
            {"Benchmark", "+8.1%", std::nullopt, true, true},
            {"Net inflow", "1.2M", std::nullopt},
        };
        auto* second = new DashboardChartTooltipCard("Apr 12, 2025", rows);
        // The second call changes the card, the anchor and the side at once, while the layer must
        // stay the same one.
        tooltip.show(chart, second, chart->mapToGlobal(QPoint(400, 250)), true);
        test::drainEvents();
        EXPECT_EQ(host.overlay()->entryCount(), before + 1);
        EXPECT_TRUE(first.isNull());
        EXPECT_EQ(second->parentWidget(), tooltip.entry());
        // The expected corner is computed from the sizes the widgets really got, so the check does
        // not depend on the fonts of the machine.
        const QPointF at = dashboardChartTooltipPosition(QSizeF(tooltip.entry()->size()), QSizeF(second->size()),
                                                         tooltip.position(), true);
        EXPECT_EQ(second->pos(), at.toPoint());
        EXPECT_LE(second->width(), 220);
        host.save("dashboard_chart_tooltip");

        tooltip.hide();
        test::drainEvents();
        EXPECT_FALSE(tooltip.isShown());
        EXPECT_EQ(host.overlay()->entryCount(), before);
    }
}

// The widget has no overlay host around it, so show() has to delete the card it was given and
// leave the tooltip unshown.
TEST(DashboardChartTooltipTest, NoOverlayMeansNothingShown) {
    QWidget loose;
    DashboardChartTooltipOverlay tooltip;
    tooltip.show(&loose, new DashboardChartTooltipCard("x", {}), QPoint(1, 1));
    EXPECT_FALSE(tooltip.isShown());
}

}  // namespace
}  // namespace qv
