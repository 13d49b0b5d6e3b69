/*
 * Checks the shipped dashboard templates and the two rules around them: how placements are fitted
 * into a grid and what a registry accepts. Layouts come from the shared registry or from freshly
 * built templates, and are checked for gapless tiling and for the exact text of chosen props.
 * Fitting is tried on single hand-made placements, so those cases don't depend on what the
 * templates contain.
 */
#include "features/dashboard/domain/dashboard_template.h"

#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

using S = DashboardWidgetSize;

// Three checks together prove the tiling: no cell is claimed twice, no cell reaches past the
// columns or rows, and the number of cells equals the area. Portrait holdings, for instance, must
// cover 4 * 8 = 32 cells with 6 widgets.
TEST(DashboardTemplateTest, ShippedLayoutsTileWholeRectanglesOfTheirGrids) {
    const struct {
        const char* id;
        DashboardOrientation orientation;
        std::size_t widgets;
        int columns;
        int rows;
    } cases[] = {
        {"holdings", DashboardOrientation::portrait, 6, 4, 8},
        {"holdings", DashboardOrientation::landscape, 13, 18, 12},
        {"pnl", DashboardOrientation::portrait, 5, 4, 8},
        {"pnl", DashboardOrientation::landscape, 8, 18, 9},
    };
    // The count is asserted before definitions[0] is read, so a wrong count stops the test instead
    // of indexing past the end.
    const auto definitions = dashboardTemplateRegistry().definitions();
    ASSERT_EQ(definitions.size(), 2u);
    EXPECT_EQ(definitions[0].id, "holdings");
    for (const auto& c : cases) {
        const auto* t = dashboardTemplateRegistry().find(c.id);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->hasContent());
        const auto& spec = DashboardGridSpec::of(c.orientation);
        const auto& layout = t->layout(c.orientation);
        EXPECT_EQ(layout.size(), c.widgets) << c.id;
        std::set<std::pair<int, int>> covered;
        int cells = 0;
        for (const auto& r : resolveDashboardTemplatePlacements(spec, layout)) {
            EXPECT_EQ(r.x, r.placement.x);  // nothing clamped
            const auto extent = spec.dimensionsFor(r.placement.size);
            for (int dx = 0; dx < extent.width; ++dx)
                for (int dy = 0; dy < extent.height; ++dy) {
                    // insert reports false for a cell already in the set, which is how an overlap
                    // with an earlier widget shows up.
                    EXPECT_TRUE(covered.insert({r.x + dx, r.y + dy}).second) << c.id << " overlaps at " << r.x + dx;
                    EXPECT_LT(r.x + dx, c.columns);
                    EXPECT_LT(r.y + dy, c.rows);
                    ++cells;
                }
        }
        EXPECT_EQ(cells, c.columns * c.rows) << c.id << " " << storageName(c.orientation);
    }
}

// The comparison is on serialized text, so key order, explicit nulls and number form all count:
// 250000.0 must keep its decimal. Widgets are picked by position, so reordering a template's
// placements means changing the indexes here.
TEST(DashboardTemplateTest, PropsAreTheStoredConstantsInTheirOrder) {
    const auto t = holdingsDashboardTemplate();
    const auto& flow = t.portrait[2];
    EXPECT_EQ(flow.widgetType, "monthly_flow");
    EXPECT_EQ(dashboardJsonText(flow.props),
              R"({"showTitle":false,"charts":["net_worth","limit"],"limitAmount":250000.0,"displayCurrency":null})");
    EXPECT_EQ(dashboardJsonText(*flow.dataSource), R"({"kind":"accounts","all":true})");
    EXPECT_EQ(flow.accentColor, std::optional<std::string>("#2F80ED"));
    EXPECT_EQ(dashboardJsonText(t.landscape[6].props),
              R"({"showTitle":true,"grouping":"account","assetCashMode":"exclude","accountCashMode":"separate",)"
              R"("riskCashMode":"exclude","riskThresholds":{"lowMax":0.15,"mediumMax":0.25,"highMax":0.4},)"
              R"("displayCurrency":null})");
    EXPECT_FALSE(t.landscape[1].accentColor.has_value());
    EXPECT_FALSE(t.portrait[4].dataSource.has_value());  // data sync
    EXPECT_EQ(dashboardJsonText(t.landscape[11].props),
              R"({"functions":["accounts","base_currency","add_transaction","mail_records"]})");
    EXPECT_EQ(dashboardJsonText(pnlDashboardTemplate().portrait[0].props),
              R"({"showTitle":true,"period":"daily","range":"1m","lines":{"cumulative":{"enabled":true,)"
              R"("amount":true,"percent":false},"period":{"enabled":true,"amount":false,"percent":true},)"
              R"("benchmark":{"enabled":false,"amount":true,"percent":false}},"benchmarkAssetId":null,)"
              R"("displayCurrency":null})");
}

// The largest x that fits is the column count minus the widget's width. A small widget is 2 wide
// in the 4-column portrait grid, so x 3 becomes 2, while a medium one fills the row and goes to 0.
// y has only a lower bound: 40 stays 40 and -1 becomes 0.
TEST(DashboardTemplateTest, ResolvingClampsXIntoTheGridAndYToZero) {
    const struct {
        DashboardOrientation orientation;
        S size;
        int x, y;
        int resolvedX, resolvedY;
    } cases[] = {
        {DashboardOrientation::portrait, S::medium, 3, 0, 0, 0},
        {DashboardOrientation::portrait, S::small, 3, 5, 2, 5},
        {DashboardOrientation::portrait, S::small, -2, -1, 0, 0},
        {DashboardOrientation::landscape, S::large, 15, 40, 12, 40},
        {DashboardOrientation::landscape, S::small, 15, 0, 15, 0},
    };
    for (const auto& c : cases) {
        DashboardTemplatePlacement p;
        p.widgetType = "data_sync";
        p.size = c.size;
        p.x = c.x;
        p.y = c.y;
        const auto r = resolveDashboardTemplatePlacements(DashboardGridSpec::of(c.orientation), {p});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(std::make_pair(r[0].x, r[0].y), std::make_pair(c.resolvedX, c.resolvedY)) << c.x << "," << c.y;
    }
}

// Clearing one orientation is enough to lose content, so each side is emptied on a template of its
// own.
TEST(DashboardTemplateTest, EmptyLayoutsHaveNoContentAndIdsAreUnique) {
    auto t = holdingsDashboardTemplate();
    t.portrait.clear();
    EXPECT_FALSE(t.hasContent());
    auto u = pnlDashboardTemplate();
    u.landscape.clear();
    EXPECT_FALSE(u.hasContent());
    // Caught by hand rather than with EXPECT_THROW so that the message, which names the repeated
    // id, can be compared too.
    try {
        DashboardTemplateRegistry({holdingsDashboardTemplate(), pnlDashboardTemplate(), holdingsDashboardTemplate()});
        ADD_FAILURE() << "a repeated id was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Duplicate dashboard template id: holdings");
    }
}

}  // namespace
}  // namespace qv
