/*
 * Tests the grid sync against the fixture's workspace controller, and the free layout functions on
 * hand-made layouts. The sync tests follow one path: put a layout in the workspace, load the grid,
 * change the grid or the store, then run a build and its frame. The count of writes and the
 * workspace revision show whether a change went back once or began to echo.
 */
#include "features/dashboard/presentation/dashboard_view_model.h"

#include "features/dashboard/domain/dashboard_template.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "support/dashboard_fixture.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using O = DashboardOrientation;
using testing::DashboardFixture;

class DashboardGridSyncTest : public ::testing::Test {
protected:
    // The callback counts a write and passes it straight to the controller, so the tests can check
    // stored() as soon as reportGrid or rebuild returns. sync is declared last, so the members its
    // callback uses are constructed before it.
    DashboardGridSyncTest()
        : sync(dashboardWidgetRegistry(), [this](const auto& positions, const auto& loadedIds) {
              ++writes;
              f.controller()->updateLayoutFromGrid(orientation, positions, "home", loadedIds);
          }) {}

    DashboardLayout stored() { return f.shown().findTab("home")->layout(orientation); }
    std::int64_t revision() { return f.shown().revision; }
    // A build of the view, then the frame's scheduled import.
    void buildAndFrame() {
        // The store is read separately for each call; nothing changes in between here, so the
        // import gets the very layout that was scheduled.
        if (sync.scheduleSync(stored())) sync.runScheduledSync(stored());
    }

    DashboardFixture f;
    O orientation = O::portrait;
    int writes = 0;
    DashboardGridSync sync;
};

TEST_F(DashboardGridSyncTest, ADragWritesOnceAndTheImportAfterItWritesNothing) {
    f.controller()->applyTemplate({O::portrait}, dashboardWidgetRegistry(), "home", pnlDashboardTemplate());
    sync.rebuild(orientation, stored());
    // Right after the load the fingerprints match, so nothing is scheduled.
    buildAndFrame();
    EXPECT_EQ(writes, 0);
    const auto before = revision();

    const auto moved = stored().widgets[1].id;  // a small data overview at (0, 2)
    ASSERT_TRUE(sync.grid().move(moved, 2, 0));
    sync.reportGrid();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(revision(), before + 1);
    // The first frame does import, since reportGrid kept the fingerprint from before the drag, but
    // it reads back (2, 0) and has nothing to write. The second shows that the state has settled.
    buildAndFrame();
    buildAndFrame();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(revision(), before + 1);
    EXPECT_EQ(sync.gridFingerprint(), dashboardLayoutFingerprint(stored()));
    const auto* w = stored().find(moved);
    EXPECT_EQ(std::make_pair(w->x, w->y), std::make_pair(std::int64_t{2}, std::int64_t{0}));
}

TEST_F(DashboardGridSyncTest, OverlapsAreSeparatedOnLoadAndOnImportAndWrittenOnce) {
    f.controller()->applyTemplate({O::portrait}, dashboardWidgetRegistry(), "home", pnlDashboardTemplate());
    auto layout = stored();
    layout.widgets[1].y = 0;  // onto the statistics widget
    auto tab = *f.shown().findTab("home");
    // This puts the layout in the store without passing through the grid, so the overlap is still
    // there when the grid loads it.
    f.controller()->replaceFromSync(f.shown().withTab(tab.updateLayout(orientation, layout), f.clock->nowUtc()));

    sync.rebuild(orientation, stored());
    // Loading pushes the second widget from y 0 to 2 and reports that as one write. The next frame
    // imports the separated layout and reads it back unchanged.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(stored().widgets[1].y, 2);
    buildAndFrame();
    EXPECT_EQ(writes, 1);

    // From elsewhere: a widget past the last column comes back inside on import, and that is written back.
    layout = stored();
    layout.widgets[2].x = 3;
    tab = *f.shown().findTab("home");
    f.controller()->replaceFromSync(f.shown().withTab(tab.updateLayout(orientation, layout), f.clock->nowUtc()));
    buildAndFrame();
    // The store said x 3 and the grid reads back 2; that difference is the second write, and the
    // frame after it has none left.
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(stored().widgets[2].x, 2);
    buildAndFrame();
    EXPECT_EQ(writes, 2);
}

TEST_F(DashboardGridSyncTest, AWidgetAddedBeforeTheImportSurvivesAReportOfTheOlderGrid) {
    f.controller()->applyTemplate({O::portrait}, dashboardWidgetRegistry(), "home", pnlDashboardTemplate());
    sync.rebuild(orientation, stored());
    DashboardNewWidget n;
    n.definition = dashboardWidgetRegistry().find("data_sync");
    n.tabId = "home";
    n.size = DashboardWidgetSize::small;
    const auto added = f.controller()->addWidget(n);
    // The grid still holds the older layout when the user drags.
    sync.grid().move(stored().widgets[0].id, 0, 20);
    // The report carries the ids of the older load. The new id is missing from the items and from
    // those ids alike, which marks it as not yet loaded rather than removed.
    sync.reportGrid();
    EXPECT_NE(stored().find(added), nullptr);
    // The import brings the new widget into the grid and its id into the loaded ids.
    buildAndFrame();
    EXPECT_NE(sync.grid().find(added), nullptr);

    // A widget the grid was loaded with and no longer reports is dropped.
    const auto gone = stored().widgets[1].id;
    // Importing straight into the grid leaves the sync's current layout alone, so the loaded ids
    // still name the erased widget. The test relies on grid items and layout widgets having the
    // same order, so that index 1 is the same widget in both.
    sync.grid().importItems([&] {
        auto items = sync.grid().items();
        items.erase(items.begin() + 1);
        return items;
    }());
    sync.reportGrid();
    EXPECT_EQ(stored().find(gone), nullptr);
}

TEST(DashboardViewModelTest, FingerprintPositionsAndSizePolicy) {
    const auto& registry = dashboardWidgetRegistry();
    DashboardLayout layout;
    layout.configured = true;
    auto a = registry.find("holdings_detail")->sampleInstance("a", DateTime::utc(2025, 1, 1));
    auto b = registry.find("quick_add")->sampleInstance("b", DateTime::utc(2025, 1, 1));
    b.size = "huge";
    // b comes first, so index 0 below is the widget with the unknown size text and index 1 the
    // holdings one.
    layout.widgets = {b, a};
    const auto print = dashboardLayoutFingerprint(layout);
    auto relabelled = layout;
    relabelled.widgets[0].logicalId = "holdings_detail|x";
    relabelled.updatedAt = DateTime::utc(2030, 1, 1);
    EXPECT_EQ(dashboardLayoutFingerprint(relabelled), print);  // logical ids and stamps never reload the grid
    relabelled.widgets[1].x = 1;
    EXPECT_NE(dashboardLayoutFingerprint(relabelled), print);

    const auto items = dashboardGridItems(layout, O::landscape, registry);
    EXPECT_EQ(std::make_pair(items[0].w, items[0].h), std::make_pair(6, 3));  // unknown size text: medium
    EXPECT_EQ(std::make_pair(items[1].w, items[1].h), std::make_pair(6, 3));
    auto shrunk = items;
    shrunk[1].w = 5;  // matches no size: the stored one stays
    shrunk[1].h = 5;
    // b gets no size although its 6 x 3 extent is that of medium, because its stored text is
    // unknown; a falls back to its stored medium.
    const auto positions = dashboardPositionsFromItems(shrunk, layout, DashboardGridSpec::landscape);
    EXPECT_FALSE(positions[0].size.has_value());
    EXPECT_EQ(positions[1].size, DashboardWidgetSize::medium);
    shrunk[1].w = shrunk[1].h = 6;
    EXPECT_EQ(dashboardPositionsFromItems(shrunk, layout, DashboardGridSpec::landscape)[1].size,
              DashboardWidgetSize::large);

    // The allowed extents depend on the orientation: this kind may take 4 x 4 in portrait and 6 x
    // 3 in landscape. An id the layout lacks is accepted even at 1 x 7.
    EXPECT_TRUE(dashboardGridSizeAllowed(registry, O::portrait, layout, "a", 4, 4));
    EXPECT_FALSE(dashboardGridSizeAllowed(registry, O::portrait, layout, "a", 2, 2));
    EXPECT_TRUE(dashboardGridSizeAllowed(registry, O::landscape, layout, "a", 6, 3));
    EXPECT_TRUE(dashboardGridSizeAllowed(registry, O::portrait, layout, "stranger", 1, 7));
    layout.widgets[1].type = "from_the_future";
    EXPECT_FALSE(dashboardGridSizeAllowed(registry, O::portrait, layout, "a", 4, 2));

    EXPECT_EQ(dashboardUnsupportedReason(layout.widgets[1], registry), DashboardUnsupportedReason::unknownType);
    EXPECT_EQ(dashboardUnsupportedReason(layout.widgets[0], registry), DashboardUnsupportedReason::unknownSize);
    // With a valid size the schema version is the sole reason left.
    layout.widgets[0].size = "small";
    layout.widgets[0].schemaVersion = 2;
    EXPECT_EQ(dashboardUnsupportedReason(layout.widgets[0], registry), DashboardUnsupportedReason::newerSchema);

    // Equal sides, 0 x 0 included, count as portrait; one more unit of width tips it to landscape.
    EXPECT_EQ(dashboardOrientationFor(800, 800), O::portrait);
    EXPECT_EQ(dashboardOrientationFor(801, 800), O::landscape);
    EXPECT_EQ(dashboardOrientationFor(0, 0), O::portrait);
}

}  // namespace
}  // namespace qv
