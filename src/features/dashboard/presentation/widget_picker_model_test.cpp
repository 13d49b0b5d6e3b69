/*
 * Checks the picker's size calculations and template values against the real widget and template
 * registries. The expected numbers therefore depend on the grid specs, the kinds' default sizes
 * and the built-in templates, and change along with them.
 */
#include "features/dashboard/presentation/widget_picker_model.h"

#include "features/dashboard/domain/dashboard_template.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using O = DashboardOrientation;

// Covers ordinary widths as well as ones too narrow for the grid, where the cell stays at 48.
TEST(WidgetPickerModelTest, CardsShowWidgetsAtTheirGridSize) {
    const auto& registry = dashboardWidgetRegistry();
    EXPECT_DOUBLE_EQ(widgetPickerCellExtent(O::portrait, 400), 83);
    EXPECT_NEAR(widgetPickerCellExtent(O::landscape, 1200), 52.67, 0.01);
    EXPECT_DOUBLE_EQ(widgetPickerCellExtent(O::portrait, 60), 48);
    EXPECT_DOUBLE_EQ(widgetPickerCellExtent(O::landscape, -5), 48);

    const double portraitCell = 83;
    EXPECT_EQ(widgetPickerCardWidth(*registry.find("holdings_detail"), O::portrait, portraitCell, 1000), 368);
    // The full width of 368 doesn't fit into 300, so the card takes all of the room; this kind
    // isn't held to half of it.
    EXPECT_EQ(widgetPickerCardWidth(*registry.find("holdings_detail"), O::portrait, portraitCell, 300), 300);
    EXPECT_EQ(widgetPickerCardWidth(*registry.find("quick_add"), O::portrait, portraitCell, 1000), 178);
    EXPECT_EQ(widgetPickerCardWidth(*registry.find("quick_add"), O::portrait, portraitCell, 300), 142);  // half
    // Uses the unrounded landscape cell of about 52.67, since the rounding to whole pixels comes
    // only at the end.
    EXPECT_EQ(widgetPickerCardWidth(*registry.find("quick_add"), O::landscape,
                                    widgetPickerCellExtent(O::landscape, 1200), 1000),
              182);
    EXPECT_EQ(widgetPickerTemplateCardWidth(O::portrait, portraitCell, 1000), 178);
    // Half of the room, (200 - 16) / 2 = 92, is less than the small width of 178.
    EXPECT_EQ(widgetPickerTemplateCardWidth(O::portrait, portraitCell, 200), 92);
    EXPECT_EQ(widgetPickerHalfWidth(10), 1);
}

TEST(WidgetPickerModelTest, TemplatePageValues) {
    EXPECT_EQ(sharedTargetGroupTypes(holdingsDashboardTemplate()),
              (std::vector<std::string>{"holdings_detail", "holdings_pnl", "holdings_weight"}));
    EXPECT_TRUE(sharedTargetGroupTypes(pnlDashboardTemplate()).empty());
    // A copy, so that removing a placement doesn't change the template for other tests.
    auto onlyLandscape = holdingsDashboardTemplate();
    onlyLandscape.portrait.erase(onlyLandscape.portrait.begin());  // no holdings detail in portrait
    // Holdings detail is still in the landscape layout, but a type found on one side only isn't
    // shared.
    EXPECT_EQ(sharedTargetGroupTypes(onlyLandscape), (std::vector<std::string>{"holdings_pnl", "holdings_weight"}));

    EXPECT_EQ(templateCanvasSize(holdingsDashboardTemplate(), O::landscape), (TemplateCanvasSize{864, 588}));
    EXPECT_EQ(templateCanvasSize(holdingsDashboardTemplate(), O::portrait), (TemplateCanvasSize{204, 388}));
    auto empty = pnlDashboardTemplate();
    empty.portrait.clear();
    // The width depends on the columns alone and stays 204 without placements, while the height
    // falls back to its minimum.
    EXPECT_EQ(templateCanvasSize(empty, O::portrait), (TemplateCanvasSize{204, 120}));
}

}  // namespace
}  // namespace qv
