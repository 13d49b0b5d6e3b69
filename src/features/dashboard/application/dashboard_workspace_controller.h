#pragma once

// The one owner of the dashboard workspace while the app runs. Every change is one commit: revision + 1,
// stamped now, published at once, display currencies refreshed, then saved under dashboard_workspace_v1.
// A failed save throws after the new state is published (the preferences keep the new text in memory).

#include "features/dashboard/domain/dashboard_workspace.h"
#include "platform/state/provider.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;
class PreferencesService;
struct DashboardWidgetDefinition;
class DashboardWidgetRegistry;
struct DashboardTemplateDefinition;

struct DashboardWorkspaceState {
    DashboardWorkspace workspace;
    // "invalid_workspace" when the stored text could not be read (the state holds the defaults).
    std::optional<std::string> error;
    bool operator==(const DashboardWorkspaceState&) const = default;
};

inline constexpr const char* kDashboardInvalidWorkspaceError = "invalid_workspace";

// What a widget editor opened for a new instance returns.
struct DashboardWidgetDraft {
    std::string type;
    DashboardWidgetSize size = DashboardWidgetSize::medium;
    DashboardJson props = DashboardJson::object();
    std::optional<std::string> accentColor;
    std::optional<DashboardJson> dataSource;
    std::optional<std::string> logicalId;
};

// One item as the grid reports it.
struct DashboardGridPosition {
    std::string id;
    std::optional<DashboardWidgetSize> size;
    std::int64_t x = 0;
    std::int64_t y = 0;
};

struct DashboardWidgetUpdate {
    std::optional<std::string> accentColor;  // always replaces the accent: none clears it
    DashboardOrientation orientation = DashboardOrientation::portrait;
    DashboardWidgetSize size = DashboardWidgetSize::medium;
    std::string tabId;
    std::string widgetId;
    std::optional<std::optional<DashboardJson>> dataSource;  // absent keeps; an inner none clears
    std::optional<std::string> logicalId;                    // absent or blank keeps
    std::optional<DashboardJson> props;                      // absent keeps a copy of the old props
};

struct DashboardNewWidget {
    std::optional<std::string> accentColor;
    std::optional<DashboardJson> dataSource;
    const DashboardWidgetDefinition* definition = nullptr;
    std::optional<std::string> logicalId;
    DashboardOrientation orientation = DashboardOrientation::portrait;
    DashboardJson props = DashboardJson::object();
    DashboardWidgetSize size = DashboardWidgetSize::medium;
    std::string tabId;
};

// The source of random (version 4) UUID texts: new widget ids and backup uploads; tests give fixed ones.
using DashboardUuidSource = std::function<std::string()>;
extern const Provider<DashboardUuidSource> dashboardUuidSourceProvider;

class DashboardWorkspaceController : public Notifier<DashboardWorkspaceState> {
public:
    DashboardWorkspaceState build() override;
    const DashboardWorkspace& workspace() const { return state().workspace; }

    // The caption of tab "custom<slot>" in the orientation; the label is stored trimmed.
    void updateTabMeta(int slot, bool enabled, const std::string& icon, const std::string& label,
                       DashboardOrientation orientation);
    // Drops widgets the grid no longer shows and takes its positions and sizes; commits only on a difference.
    // With `loadedIds` (the widgets the grid was loaded with) only those can be dropped: a widget added
    // since (by sync, a template or another view) survives a report that predates it.
    void updateLayoutFromGrid(DashboardOrientation orientation, const std::vector<DashboardGridPosition>& positions,
                              const std::string& tabId,
                              const std::optional<std::vector<std::string>>& loadedIds = std::nullopt);
    // Nothing happens when the layout has no such widget.
    void updateWidget(const DashboardWidgetUpdate& update);
    // Places the widget in the first free cells; returns its id.
    std::string addWidget(const DashboardNewWidget& widget);
    void removeWidget(DashboardOrientation orientation, const std::string& tabId, const std::string& widgetId);
    void resetOrientation(DashboardOrientation orientation, const std::string& tabId);
    // Copies the other orientation's caption and, when it is configured and valid, its layout adapted to
    // this grid under fresh ids; true when widgets were copied.
    bool reuseFromOtherOrientation(const std::string& tabId, DashboardOrientation orientation);
    // Replaces the layouts of the orientations (in the given order; repeats count once) with fresh widgets
    // from the template, in one commit. The holdings widgets placed together share a target group per
    // type (and weight grouping), across the orientations. Types the registry lacks are left out. Gives the
    // orientations applied; none for an empty list, without a commit.
    std::vector<DashboardOrientation> applyTemplate(const std::vector<DashboardOrientation>& orientations,
                                                    const DashboardWidgetRegistry& registry,
                                                    const std::string& tabId,
                                                    const DashboardTemplateDefinition& templateDefinition);
    // Publishes a workspace the backup handling has already saved: no revision change, no save.
    void replaceFromSync(DashboardWorkspace workspace);

    // "w_", microseconds since the epoch, "_", the first 8 characters of a new UUID.
    std::string newWidgetId() const;

private:
    void commit(const DashboardWorkspace& workspace);
    DashboardTab requireTab(const std::string& tabId) const;
    DateTime now() const;
    void publishInitialCurrencies(const DashboardWorkspace& workspace);

    std::shared_ptr<PreferencesService> preferences_;
    std::shared_ptr<const Clock> clock_;
    DashboardUuidSource uuid_;
};

extern const NotifierProvider<DashboardWorkspaceController> dashboardWorkspaceProvider;

}  // namespace qv
