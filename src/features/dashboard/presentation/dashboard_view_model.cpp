/*
 * Turns a stored dashboard layout into slot grid items and the grid's items back into positions,
 * and keeps grid and store from echoing each other's changes. rebuild has to load the grid first;
 * after that a shown layout goes through scheduleSync, and if its fingerprint differs from the
 * last loaded one, runScheduledSync imports it. The write callback gets positions from reportGrid,
 * or from an import whose items the grid had to adjust. gridFingerprint_ tells whether an import
 * is due, and current_ supplies the sizes and ids for a write.
 */
#include "features/dashboard/presentation/dashboard_view_model.h"

#include "core/text/strings.h"
#include "features/dashboard/domain/dashboard_widget.h"

#include <algorithm>

namespace qv {

namespace {

constexpr DashboardWidgetSize kSizes[] = {DashboardWidgetSize::small, DashboardWidgetSize::medium,
                                          DashboardWidgetSize::large};

}  // namespace

DashboardOrientation dashboardOrientationFor(int width, int height) {
    return width > height ? DashboardOrientation::landscape : DashboardOrientation::portrait;
}

// Widgets are sorted by id, so a mere reordering of the layout gives the same text; equal ids keep
// their layout order. A widget's own updatedAt counts, unlike the layout's, so a new stamp on one
// widget is a difference.
std::string dashboardLayoutFingerprint(const DashboardLayout& layout) {
    DashboardJson list = DashboardJson::array();
    list.push_back(layout.configured);
    list.push_back(layout.invalid);
    std::vector<const DashboardWidgetInstance*> widgets;
    for (const auto& w : layout.widgets) widgets.push_back(&w);
    std::stable_sort(widgets.begin(), widgets.end(),
                     [](const auto* a, const auto* b) { return compareUtf16(a->id, b->id) < 0; });
    for (const auto* w : widgets) {
        DashboardJson entry = DashboardJson::array();
        entry.push_back(w->id);
        entry.push_back(w->type);
        entry.push_back(w->schemaVersion);
        entry.push_back(w->size);
        entry.push_back(w->x);
        entry.push_back(w->y);
        // An absent value is written as null so that each field keeps its place in the array.
        entry.push_back(w->accentColor ? DashboardJson(*w->accentColor) : DashboardJson(nullptr));
        entry.push_back(w->dataSource ? *w->dataSource : DashboardJson(nullptr));
        entry.push_back(w->props);
        entry.push_back(dashboardTimeText(w->updatedAt));
        list.push_back(std::move(entry));
    }
    return dashboardJsonText(list);
}

SlotGridItem dashboardGridItem(const DashboardWidgetInstance& widget, const DashboardGridSpec& spec,
                               const DashboardWidgetRegistry& registry) {
    const auto extent = spec.dimensionsFor(widget.placementSize());
    SlotGridItem item;
    item.id = widget.id;
    // Stored coordinates are 64-bit and the grid's are int: clamping before the cast turns a value
    // such as 5000000000 into 100000 instead of an unrelated number.
    item.x = static_cast<int>(std::clamp<std::int64_t>(widget.x, -100000, 100000));
    item.y = static_cast<int>(std::clamp<std::int64_t>(widget.y, -100000, 100000));
    item.w = extent.width;
    item.h = extent.height;
    item.resizable = registry.isSupported(widget);
    return item;
}

std::vector<SlotGridItem> dashboardGridItems(const DashboardLayout& layout, DashboardOrientation orientation,
                                             const DashboardWidgetRegistry& registry) {
    std::vector<SlotGridItem> items;
    items.reserve(layout.widgets.size());
    const auto& spec = DashboardGridSpec::of(orientation);
    for (const auto& w : layout.widgets) items.push_back(dashboardGridItem(w, spec, registry));
    return items;
}

std::vector<DashboardGridPosition> dashboardPositionsFromItems(const std::vector<SlotGridItem>& items,
                                                               const DashboardLayout& layout,
                                                               const DashboardGridSpec& spec) {
    std::vector<DashboardGridPosition> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        DashboardGridPosition p;
        p.id = item.id;
        p.x = item.x;
        p.y = item.y;
        // The stored size is the fallback and an exact match overrides it: in landscape a medium
        // widget stretched to 6 x 6 is reported as large, while one at 5 x 5 stays medium.
        if (const auto* w = layout.find(item.id); w && w->knownSize()) {
            p.size = *w->knownSize();
            for (const auto size : kSizes) {
                const auto extent = spec.dimensionsFor(size);
                if (extent.width == item.w && extent.height == item.h) {
                    p.size = size;
                    break;
                }
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Widgets without a position stay as they are, and positions without a widget are ignored. A
// position without a size moves the widget but leaves its size text, so an unrecognised one
// survives the round trip.
DashboardLayout dashboardLayoutWithPositions(const DashboardLayout& layout,
                                             const std::vector<DashboardGridPosition>& positions) {
    DashboardLayout out = layout;
    for (auto& w : out.widgets) {
        const auto it = std::find_if(positions.begin(), positions.end(), [&](const auto& p) { return p.id == w.id; });
        if (it == positions.end()) continue;
        w.x = it->x;
        w.y = it->y;
        if (it->size) w.size = std::string(storageName(*it->size));
    }
    return out;
}

bool dashboardGridSizeAllowed(const DashboardWidgetRegistry& registry, DashboardOrientation orientation,
                              const DashboardLayout& layout, const std::string& widgetId, int w, int h) {
    const auto* widget = layout.find(widgetId);
    // An id the layout does not hold is not restricted, while a widget whose kind is unregistered
    // may take no extent at all.
    if (!widget) return true;
    const auto* definition = registry.find(widget->type);
    if (!definition) return false;
    const auto& spec = DashboardGridSpec::of(orientation);
    for (const auto size : definition->supportedSizes) {
        const auto extent = spec.dimensionsFor(size);
        if (extent.width == w && extent.height == h) return true;
    }
    return false;
}

std::optional<DashboardUnsupportedReason> dashboardUnsupportedReason(const DashboardWidgetInstance& widget,
                                                                     const DashboardWidgetRegistry& registry) {
    // The first hit wins: an unregistered kind with a newer schema and an odd size reports
    // unknownType.
    if (!registry.find(widget.type)) return DashboardUnsupportedReason::unknownType;
    if (widget.schemaVersion > 1) return DashboardUnsupportedReason::newerSchema;
    if (!widget.knownSize()) return DashboardUnsupportedReason::unknownSize;
    return std::nullopt;
}

DashboardGridSync::DashboardGridSync(const DashboardWidgetRegistry& registry, Write write)
    : registry_(registry), write_(std::move(write)) {}

void DashboardGridSync::installPolicy(const DashboardLayout& layout) {
    const auto orientation = orientation_.value_or(DashboardOrientation::portrait);
    // The policy keeps its own copy of the layout, so it has to be installed again for each layout
    // loaded. It also holds this, which ties it to the address of this object.
    grid_.setSizePolicy([this, orientation, layout](const SlotGridItem& item, int w, int h) {
        return dashboardGridSizeAllowed(registry_, orientation, layout, item.id, w, h);
    });
}

std::vector<std::string> DashboardGridSync::loadedIds() const {
    std::vector<std::string> ids;
    if (current_)
        for (const auto& w : current_->widgets) ids.push_back(w.id);
    return ids;
}

void DashboardGridSync::rebuild(DashboardOrientation orientation, const DashboardLayout& layout) {
    // Both are set first: installPolicy reads the orientation, and reportGrid returns without
    // writing unless both are present.
    orientation_ = orientation;
    current_ = layout;
    grid_ = SlotGridModel(dashboardGridItems(layout, orientation, registry_),
                          DashboardGridSpec::of(orientation).columns);
    installPolicy(layout);
    // Taken before overlaps are separated. If the separation changes the stored layout, the next
    // build sees a difference and imports it.
    gridFingerprint_ = dashboardLayoutFingerprint(layout);
    // Compaction off still separates what overlaps, and reports it; the workspace commits only a change.
    if (grid_.resolveOverlaps()) reportGrid();
}

// The fingerprint is left as it was, so the next build takes the moved layout for a new one; its
// import finds the positions already in place and writes nothing.
void DashboardGridSync::reportGrid() {
    if (syncingGrid_ || !orientation_ || !current_) return;
    write_(dashboardPositionsFromItems(grid_.items(), *current_, DashboardGridSpec::of(*orientation_)), loadedIds());
}

bool DashboardGridSync::scheduleSync(const DashboardLayout& shown) {
    if (scheduled_) return false;
    // Fields outside the fingerprint may still have changed, so current_ is refreshed here. On a
    // difference it stays old, because loadedIds must name what the grid holds until the import
    // runs.
    if (dashboardLayoutFingerprint(shown) == gridFingerprint_) {
        current_ = shown;
        return false;
    }
    scheduled_ = true;
    return true;
}

void DashboardGridSync::runScheduledSync(const std::optional<DashboardLayout>& stored) {
    scheduled_ = false;
    if (!orientation_ || !stored) return;
    // Compared again because the store or the grid may have changed since scheduling, which can
    // leave nothing to import.
    if (dashboardLayoutFingerprint(*stored) == gridFingerprint_) return;
    const auto& spec = DashboardGridSpec::of(*orientation_);
    // Mutes reportGrid, so a half-loaded grid is not written to the workspace.
    syncingGrid_ = true;
    current_ = *stored;
    try {
        grid_.setColumns(spec.columns);
        installPolicy(*stored);
        grid_.importItems(dashboardGridItems(*stored, *orientation_, registry_));
    } catch (...) {
        // Without this reset reportGrid would stay mute after a failed import. gridFingerprint_
        // still holds the old text, so a later build can schedule another attempt.
        syncingGrid_ = false;
        throw;
    }
    syncingGrid_ = false;
    // The grid may place items elsewhere than asked, for example at x 2 instead of 3, so the
    // result is read back. Its fingerprint is set before write_, so a build set off by the write
    // compares with what the grid holds.
    const auto positions = dashboardPositionsFromItems(grid_.items(), *stored, spec);
    const auto readBack = dashboardLayoutWithPositions(*stored, positions);
    current_ = readBack;
    gridFingerprint_ = dashboardLayoutFingerprint(readBack);
    if (dashboardLayoutFingerprint(*stored) != gridFingerprint_) write_(positions, loadedIds());
}

}  // namespace qv
