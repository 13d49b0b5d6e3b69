/*
 * Pins down what the built-in registry holds and what it hands out. The first test fixes the
 * registration order and the picker order of each orientation, the second the sample instances and
 * target group ids, and the third checks the shipped templates against the registry. Adding,
 * removing or reordering a kind therefore means changing the expected lists here too.
 */
#include "features/dashboard/presentation/dashboard_widget_registry.h"

#include "features/dashboard/domain/dashboard_template.h"
#include "features/dashboard/domain/dashboard_widget.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using S = DashboardWidgetSize;
using Types = std::vector<std::string>;

// Keeps the order of the list, so a comparison checks order as well as content.
Types typesOf(const std::vector<const DashboardWidgetDefinition*>& list) {
    Types out;
    for (const auto* d : list) out.push_back(d->type);
    return out;
}

TEST(BuiltInWidgetRegistryTest, TenKindsWithTheirPickerOrders) {
    const auto& registry = dashboardWidgetRegistry();
    Types registered;
    for (const auto& d : registry.definitions()) registered.push_back(d.type);
    EXPECT_EQ(registered, (Types{"quick_add", "data_overview", "data_sync", "monthly_flow", "holdings_detail",
                                 "holdings_pnl", "holdings_weight", "pnl_statistics", "daily_pnl", "cumulative_pnl"}));
    // Both orientations agree on the first seven kinds. They differ in quick_add, which is last in
    // portrait but comes before cumulative_pnl and daily_pnl in landscape.
    EXPECT_EQ(typesOf(registry.definitionsFor(DashboardOrientation::portrait)),
              (Types{"holdings_detail", "holdings_pnl", "pnl_statistics", "data_sync", "holdings_weight",
                     "data_overview", "monthly_flow", "cumulative_pnl", "daily_pnl", "quick_add"}));
    EXPECT_EQ(typesOf(registry.definitionsFor(DashboardOrientation::landscape)),
              (Types{"holdings_detail", "holdings_pnl", "pnl_statistics", "data_sync", "holdings_weight",
                     "data_overview", "monthly_flow", "quick_add", "cumulative_pnl", "daily_pnl"}));
    for (const auto& d : registry.definitions()) {
        EXPECT_TRUE(d.builder) << d.type;
        EXPECT_FALSE(d.editorRouteName.empty()) << d.type;
    }
}

TEST(BuiltInWidgetRegistryTest, SampleInstancesAndTargetGroupsOfNewWidgets) {
    const auto& registry = dashboardWidgetRegistry();
    // A fixed time is passed in so that updatedAt can be compared exactly.
    const auto now = DateTime::utc(2025, 5, 1, 12);
    const auto sync = registry.find("data_sync")->sampleInstance("s", now);
    EXPECT_EQ(sync.props, DashboardJson::object());
    EXPECT_FALSE(sync.dataSource.has_value());
    EXPECT_EQ(sync.size, "small");
    EXPECT_EQ(sync.updatedAt, now);
    const auto cumulative = registry.find("cumulative_pnl")->sampleInstance("c", now);
    EXPECT_EQ(cumulative.size, "medium");
    // Compared as text, so the order of the keys matters too.
    EXPECT_EQ(dashboardJsonText(*cumulative.dataSource), R"({"kind":"accounts","all":true})");
    EXPECT_FALSE(cumulative.logicalId.has_value());

    // Each call gives a fresh map.
    auto props = registry.find("quick_add")->previewConfiguration();
    // Empties the list in this copy only; the next call must still give all four functions.
    props["functions"] = DashboardJson::array();
    EXPECT_EQ(registry.find("quick_add")->previewConfiguration()["functions"].size(), 4u);

    const auto* weight = registry.find("holdings_weight");
    ASSERT_TRUE(weight->targetGroupId);
    // The grouping from the props stands between type and widget id, so changing it moves the
    // widget to another group.
    EXPECT_EQ(weight->targetGroupId(*parseDashboardJson(R"({"grouping":"risk"})"), "w9"), "holdings_weight|risk|w9");
    // Without a grouping the id follows the type directly.
    EXPECT_EQ(registry.find("holdings_detail")->targetGroupId(DashboardJson::object(), "w9"), "holdings_detail|w9");
    // An empty function, not one returning an empty string, marks a kind without target groups.
    EXPECT_FALSE(registry.find("daily_pnl")->targetGroupId);
}

TEST(BuiltInWidgetRegistryTest, ShippedTemplatesUseOnlyKnownKindsAtSupportedSizes) {
    for (const auto& t : dashboardTemplateRegistry().definitions())
        for (const auto* layout : {&t.portrait, &t.landscape})
            for (const auto& p : *layout) {
                const auto* d = dashboardWidgetRegistry().find(p.widgetType);
                // Ends the test at the first unknown kind, because the next line dereferences the
                // pointer. An unsupported size only fails its own check and the loop goes on.
                ASSERT_NE(d, nullptr) << p.widgetType;
                EXPECT_TRUE(d->supports(p.size)) << t.id << " " << p.widgetType;
            }
}

}  // namespace
}  // namespace qv
