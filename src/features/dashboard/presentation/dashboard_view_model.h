#pragma once

// The rules of the dashboard view without widgets: grid items of a layout, positions the grid reports, the
// size policy, and the two-way sync of grid and workspace by content fingerprint.

#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_workspace.h"
#include "features/dashboard/presentation/grid/slot_grid_model.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class DashboardWidgetRegistry;

// Landscape when strictly wider than tall.
DashboardOrientation dashboardOrientationFor(int width, int height);

// A list of the configured and invalid flags and, per widget by id, the fields that show; the layout's
// time stamp, extra keys and the widgets' logical ids are not part of it.
std::string dashboardLayoutFingerprint(const DashboardLayout& layout);

SlotGridItem dashboardGridItem(const DashboardWidgetInstance& widget, const DashboardGridSpec& spec,
                               const DashboardWidgetRegistry& registry);
std::vector<SlotGridItem> dashboardGridItems(const DashboardLayout& layout, DashboardOrientation orientation,
                                             const DashboardWidgetRegistry& registry);
// One position per item; the size is the first of small, medium, large with the item's extent, the stored
// one when none has it, absent for an unknown widget or size text.
std::vector<DashboardGridPosition> dashboardPositionsFromItems(const std::vector<SlotGridItem>& items,
                                                               const DashboardLayout& layout,
                                                               const DashboardGridSpec& spec);
DashboardLayout dashboardLayoutWithPositions(const DashboardLayout& layout,
                                             const std::vector<DashboardGridPosition>& positions);
// Whether the widget may take this extent: only the extents of its kind's sizes.
bool dashboardGridSizeAllowed(const DashboardWidgetRegistry& registry, DashboardOrientation orientation,
                              const DashboardLayout& layout, const std::string& widgetId, int w, int h);

enum class DashboardUnsupportedReason { unknownType, newerSchema, unknownSize };
std::optional<DashboardUnsupportedReason> dashboardUnsupportedReason(const DashboardWidgetInstance& widget,
                                                                     const DashboardWidgetRegistry& registry);

// Keeps the grid and the stored layout in step. The grid's reports go to the workspace; a layout that
// reaches the workspace from elsewhere is imported into the grid once, after the frame it was seen in.
class DashboardGridSync {
public:
    // How the view writes positions (to updateLayoutFromGrid), with the ids the grid was loaded with.
    using Write = std::function<void(const std::vector<DashboardGridPosition>& positions,
                                     const std::vector<std::string>& loadedIds)>;

    DashboardGridSync(const DashboardWidgetRegistry& registry, Write write);

    SlotGridModel& grid() { return grid_; }
    const SlotGridModel& grid() const { return grid_; }
    std::optional<DashboardOrientation> orientation() const { return orientation_; }
    const std::optional<DashboardLayout>& currentLayout() const { return current_; }
    const std::string& gridFingerprint() const { return gridFingerprint_; }

    // A new grid for the orientation loaded with the layout; overlaps it holds are separated and reported.
    void rebuild(DashboardOrientation orientation, const DashboardLayout& layout);
    // The grid changed (a drag or resize released, a size picked): its items go to the workspace.
    void reportGrid();
    // Called with the layout every build shows; true when an import is now scheduled.
    bool scheduleSync(const DashboardLayout& shown);
    bool syncScheduled() const { return scheduled_; }
    // The scheduled import, with the layout stored now (none: nothing is imported).
    void runScheduledSync(const std::optional<DashboardLayout>& stored);

private:
    void installPolicy(const DashboardLayout& layout);
    std::vector<std::string> loadedIds() const;

    const DashboardWidgetRegistry& registry_;
    Write write_;
    SlotGridModel grid_;
    std::optional<DashboardOrientation> orientation_;
    std::optional<DashboardLayout> current_;
    std::string gridFingerprint_;
    bool syncingGrid_ = false;
    bool scheduled_ = false;
};

}  // namespace qv
