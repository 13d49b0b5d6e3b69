#pragma once

// A widget kind as the dashboard knows it, what every widget is built from, and the registry of kinds.

#include "features/dashboard/domain/dashboard_workspace.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QString;
class QWidget;

namespace qv {

class AppLocalizations;
struct DashboardWidgetPreviewData;

// Everything a kind's builder receives.
struct DashboardWidgetBuildContext {
    DashboardWidgetInstance instance;
    DashboardWidgetSize size = DashboardWidgetSize::medium;
    bool editing = false;    // the grid is in edit mode: taps of the widget's own are off
    bool isPreview = false;  // show the kind's preview with sample data instead of the live view
    std::function<void()> exitEditing;  // called before the widget navigates; empty in previews
    // Navigation of the page the widget sits on: push a page, or replace the branch's location.
    std::function<void(const std::string& location)> push;
    std::function<void(const std::string& location)> go;
    std::shared_ptr<const DashboardWidgetPreviewData> previewData;
    std::string previewCurrency = "USD";
};

using DashboardWidgetBuilder = std::function<QWidget*(QWidget* parent, const DashboardWidgetBuildContext& context)>;
struct DashboardWidgetDraft;

// What the editor page of a new widget reports to whoever opened it: the draft it saved, or that it was
// left without one.
struct DashboardWidgetEditorResult {
    std::function<void(const DashboardWidgetDraft&)> onDraft;
    std::function<void()> onClose;
};

// The kind's editor page opened for a widget still to be added (instance id "new").
using DashboardWidgetEditorFactory = std::function<QWidget*(QWidget* parent, const std::string& tabId,
                                                            DashboardOrientation orientation,
                                                            DashboardWidgetEditorResult result)>;

// The location of a kind's editor page for one instance: "/dashboard/widgets/<type>/<instance id>" with the
// query values tab and orientation (its stored name).
std::string dashboardWidgetEditorLocation(std::string_view type, const std::string& instanceId,
                                          const std::string& tabId, std::string_view orientation);

// One widget kind. The first five members are what placing a widget needs; the rest what showing,
// previewing and editing it needs.
struct DashboardWidgetDefinition {
    std::string type;
    std::int64_t schemaVersion = 1;
    std::set<DashboardWidgetSize> supportedSizes;
    DashboardWidgetSize defaultSize = DashboardWidgetSize::medium;
    // From (props, unique id) to the group id; empty for kinds without target groups.
    std::function<std::string(const DashboardJson& props, const std::string& uniqueId)> targetGroupId;

    std::function<QString(const AppLocalizations&)> title{};
    std::function<QString(const AppLocalizations&)> description{};
    std::function<DashboardJson()> defaultProps{};
    std::function<DashboardJson()> previewProps{};  // empty: previews use defaultProps
    std::optional<DashboardJson> defaultDataSource{};
    DashboardWidgetBuilder builder{};
    DashboardWidgetEditorFactory createEditor{};
    // The router's name of the kind's editor route and the page it shows.
    std::string editorRouteName{};
    std::string editorPageName{};

    bool supports(DashboardWidgetSize size) const { return supportedSizes.count(size) > 0; }
    // The editor location for (instance id, tab id, orientation).
    std::string editorRoute(const std::string& instanceId, const std::string& tabId,
                            DashboardOrientation orientation) const;
    // Fresh preview props: previewProps when given, else defaultProps.
    DashboardJson previewConfiguration() const;
    // An instance for previews: default size at (0, 0), default data source, preview props.
    DashboardWidgetInstance sampleInstance(const std::string& id, const DateTime& now) const;
    DashboardWidgetInstance sampleInstance(const std::string& id) const;
};

// The built-in order in which the picker offers the kinds.
extern const char* const kDashboardWidgetPickerOrder;

// The kinds a dashboard can hold, in registration order, with the picker order of each orientation.
// Built once and never changed.
class DashboardWidgetRegistry {
public:
    // Throws std::invalid_argument when a kind's default size is not one of its sizes. The order document
    // is JSON: {"portrait": [...], "landscape": [...]} or a common "order" list; anything unusable gives
    // the registration order.
    explicit DashboardWidgetRegistry(std::vector<DashboardWidgetDefinition> definitions,
                                     std::string_view orderDocument = kDashboardWidgetPickerOrder);

    const DashboardWidgetDefinition* find(std::string_view type) const;
    // A known type whose schema version this build reads.
    bool isSupported(const DashboardWidgetInstance& instance) const;
    // The picker order of the orientation: every kind exactly once. A copy.
    std::vector<const DashboardWidgetDefinition*> definitionsFor(DashboardOrientation orientation) const;
    // Registration order.
    const std::vector<DashboardWidgetDefinition>& definitions() const { return definitions_; }

private:
    std::vector<std::size_t> readOrder(const DashboardJson* value) const;

    std::vector<DashboardWidgetDefinition> definitions_;
    std::vector<std::size_t> portraitOrder_;
    std::vector<std::size_t> landscapeOrder_;
};

}  // namespace qv
