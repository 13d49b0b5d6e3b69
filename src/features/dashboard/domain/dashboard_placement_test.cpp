/*
 * Table-driven checks of the free-cell search and of carrying layouts between orientations.
 * Layouts are built from short widget lists, passed to the placement functions and compared with
 * exact cells. The expected cells fit a portrait grid of 4 columns, where a small widget takes 2
 * by 2 cells, and a landscape grid of 18, where a large one takes 6 by 6. A change to those grid
 * dimensions therefore changes the expected values here.
 */
#include "features/dashboard/domain/dashboard_placement.h"

#include "features/dashboard/domain/dashboard_workspace.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct PlacedWidget {
    const char* id;
    // A text and not the enum, so that a case can use a name that matches no size, such as
    // "giant".
    const char* size;
    std::int64_t x;
    std::int64_t y;
};

DashboardLayout layoutOfWidgets(std::initializer_list<PlacedWidget> widgets) {
    DashboardLayout layout;
    for (const auto& p : widgets) {
        DashboardWidgetInstance w;
        w.id = p.id;
        w.size = p.size;
        w.x = p.x;
        w.y = p.y;
        layout.widgets.push_back(w);
    }
    layout.configured = !layout.widgets.empty();
    return layout;
}

TEST(DashboardPlacement, FirstFreePositionScansRowsFromTheTopLeft) {
    const auto& portrait = DashboardGridSpec::portrait;
    const auto& landscape = DashboardGridSpec::landscape;
    // In the negative case the small widget covers columns -1 and 0, so column 1 is the first free
    // one. In the gap case two free columns and two free rows are just enough for a small widget.
    struct Case {
        const char* name;
        const DashboardGridSpec* spec;
        DashboardLayout layout;
        DashboardWidgetSize size;
        DashboardCell expected;
    } const cases[] = {
        {"below a medium", &portrait, layoutOfWidgets({{"a", "medium", 0, 0}}), DashboardWidgetSize::small, {0, 2}},
        {"beside a small", &portrait, layoutOfWidgets({{"a", "small", 0, 0}}), DashboardWidgetSize::small, {2, 0}},
        {"empty landscape", &landscape, layoutOfWidgets({}), DashboardWidgetSize::large, {0, 0}},
        {"second large", &landscape, layoutOfWidgets({{"a", "large", 0, 0}}), DashboardWidgetSize::large, {6, 0}},
        {"fourth large", &landscape,
         layoutOfWidgets({{"a", "large", 0, 0}, {"b", "large", 6, 0}, {"c", "large", 12, 0}}),
         DashboardWidgetSize::large, {0, 6}},
        {"gap before a lower row", &portrait, layoutOfWidgets({{"a", "small", 2, 0}, {"b", "medium", 0, 2}}),
         DashboardWidgetSize::small, {0, 0}},
        {"negative x still occupies", &portrait, layoutOfWidgets({{"a", "small", -1, 0}}),
         DashboardWidgetSize::small, {1, 0}},
        {"unknown size counts as medium", &portrait, layoutOfWidgets({{"a", "giant", 0, 0}}),
         DashboardWidgetSize::small, {0, 2}},
        {"wider than the grid", &portrait, layoutOfWidgets({{"a", "small", 0, 0}}), DashboardWidgetSize::medium,
         {0, 2}},
    };
    for (const auto& c : cases) {
        const auto cells = c.spec->dimensionsFor(c.size);
        // Height comes before the layout and width after it; both are integers, so swapping them
        // would still compile.
        EXPECT_EQ(firstFreePosition(*c.spec, cells.height, c.layout, cells.width), c.expected) << c.name;
    }
}

TEST(DashboardAdaptation, WidgetsKeepTheirRowsAndScaleTheirColumns) {
    using O = DashboardOrientation;
    // Worked columns: portrait x 2 becomes 2 / 4 * 18 = 9. Landscape x 3 becomes 0.67, rounded to
    // 1, which collides with the widget on columns 0 and 1, so the scan settles on column 2.
    // Landscape x 12 becomes 3 after rounding, but a medium widget fills the portrait width and is
    // clamped to column 0.
    struct Case {
        const char* name;
        DashboardLayout layout;
        O from;
        O to;
        std::vector<std::pair<std::string, DashboardCell>> expected;  // in the result's order
    } const cases[] = {
        {"medium and small to landscape", layoutOfWidgets({{"s", "small", 2, 2}, {"m", "medium", 0, 0}}), O::portrait,
         O::landscape, {{"m", {0, 0}}, {"s", {9, 2}}}},
        {"a half rounds away from zero", layoutOfWidgets({{"a", "small", 1, 0}}), O::portrait, O::landscape,
         {{"a", {5, 0}}}},
        {"clamped to the last column", layoutOfWidgets({{"a", "medium", 12, 0}}), O::landscape, O::portrait,
         {{"a", {0, 0}}}},
        {"moves down when its rows are taken", layoutOfWidgets({{"b", "medium", 0, 0}, {"a", "medium", 12, 0}}),
         O::landscape, O::portrait, {{"b", {0, 0}}, {"a", {0, 2}}}},
        {"moves left or right on its own row", layoutOfWidgets({{"a", "small", 0, 0}, {"b", "small", 3, 0}}),
         O::landscape, O::portrait, {{"a", {0, 0}}, {"b", {2, 0}}}},
        {"ties broken by id", layoutOfWidgets({{"z", "small", 0, 0}, {"y", "small", 0, 0}}), O::portrait,
         O::landscape, {{"y", {0, 0}}, {"z", {3, 0}}}},
        {"negative row starts at 0", layoutOfWidgets({{"a", "small", 0, -3}}), O::portrait, O::landscape,
         {{"a", {0, 0}}}},
    };
    for (const auto& c : cases) {
        const auto adapted = adaptLayoutForOrientation(c.layout, c.from, c.to);
        // Must be an ASSERT: the loop below indexes the adapted widgets by the expected count and
        // would read past the end of a shorter result.
        ASSERT_EQ(adapted.widgets.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(adapted.widgets[i].id, c.expected[i].first) << c.name;
            EXPECT_EQ((DashboardCell{adapted.widgets[i].x, adapted.widgets[i].y}), c.expected[i].second) << c.name;
        }
        EXPECT_EQ(adapted.configured, c.layout.configured);
    }
    // Placing this widget anew would clamp column 3 to 2, so equality shows that the same
    // orientation returns the layout untouched.
    const auto same = layoutOfWidgets({{"a", "small", 3, 1}});
    EXPECT_EQ(adaptLayoutForOrientation(same, O::portrait, O::portrait), same);
}

TEST(DashboardAdaptation, PlacingOneWidgetScansDownFromItsRow) {
    // Rows 0 and 1 are full across four columns; in rows 2 and 3 only columns 2 and 3 are free.
    const std::vector<DashboardCellRect> placed{{0, 0, 4, 2}, {0, 2, 2, 2}};
    EXPECT_EQ(placeAdaptedWidget(0, 5, 2, 2, placed, 2), (DashboardCell{0, 5}));
    EXPECT_EQ(placeAdaptedWidget(0, 1, 2, 2, placed, 2), (DashboardCell{2, 2}));
    // Four columns wide, the widget needs a completely free row pair, and the first one starts at
    // row 4.
    EXPECT_EQ(placeAdaptedWidget(0, 0, 2, 0, placed, 4), (DashboardCell{0, 4}));
    EXPECT_FALSE((DashboardCellRect{0, 0, 4, 2}.collidesWith({4, 0, 2, 2})));
    // The two rectangles share just the cell at column 3, row 1.
    EXPECT_TRUE((DashboardCellRect{0, 0, 4, 2}.collidesWith({3, 1, 2, 2})));
}

}  // namespace
}  // namespace qv
