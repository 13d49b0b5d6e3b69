#pragma once

// Target groups: logical ids under which holdings widgets share their targets, so that the portrait and
// landscape copies of a widget, or any widget attached to a group, read and write the same targets.
// A group id names the widget type ("holdings_detail|<unique id>"; the weight widget also its grouping:
// "holdings_weight|asset|<unique id>"); a widget's plain id holds no "|" and is never a group id.

#include "core/database/tables/widget_target_records.h"
#include "core/domain/dashboard_orientation.h"
#include "core/time/date_time.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_workspace.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr const char* kHoldingsDetailWidgetType = "holdings_detail";
inline constexpr const char* kHoldingsPnlWidgetType = "holdings_pnl";
inline constexpr const char* kHoldingsWeightWidgetType = "holdings_weight";

// How the weight widget slices its pie; stored in its props under "grouping".
enum class HoldingsWeightGrouping { asset, account, risk };
std::string_view storageName(HoldingsWeightGrouping grouping);
// The member whose stored name equals the trimmed text form of the value; none for null or no match.
std::optional<HoldingsWeightGrouping> holdingsWeightGroupingTryParse(const DashboardJson& value);
std::optional<HoldingsWeightGrouping> holdingsWeightGroupingFromText(std::string_view text);

struct WidgetTargetGroupSpec {
    std::string type;
    std::string uniqueId;
    std::optional<HoldingsWeightGrouping> grouping;  // the weight widget only

    // The group id; the unique id is trimmed, the type is not.
    std::string encode() const;
    bool operator==(const WidgetTargetGroupSpec&) const = default;
};

// None for anything that is not a group id.
std::optional<WidgetTargetGroupSpec> parseWidgetTargetGroupId(std::optional<std::string_view> text);

// The group a new widget of the type starts with (the weight widget's grouping from its props, asset when
// unreadable); none for types without target groups.
std::optional<WidgetTargetGroupSpec> widgetTargetGroupSpecFor(const DashboardJson& props, std::string_view type,
                                                              const std::string& uniqueId = "");

struct WidgetTargetGroupUsage {
    std::string tabId;
    DashboardOrientation orientation = DashboardOrientation::portrait;
    DashboardWidgetInstance widget;
    bool operator==(const WidgetTargetGroupUsage&) const = default;
};

// One group with live targets and the widgets that use it now.
struct DashboardTargetGroup {
    std::string logicalId;
    WidgetTargetGroupSpec spec;
    std::vector<WidgetTargetRecord> targets;     // by subject key, then target key
    std::vector<WidgetTargetGroupUsage> usages;  // in workspace order

    // The latest update of its targets; the epoch when it has none.
    DateTime updatedAt() const;
    // Serves a widget of the type (and, for the weight widget, of the grouping).
    bool matches(std::string_view type, std::optional<HoldingsWeightGrouping> grouping) const;
    bool operator==(const DashboardTargetGroup&) const = default;
};

// What a widget editor asks the target-groups page for.
struct WidgetTargetGroupFilter {
    std::string type;
    std::optional<HoldingsWeightGrouping> grouping;
    std::optional<std::string> currentId;
};

// The groups of the live targets (newest-updated first, equal times by id), with their usages in the
// workspace. Targets under a plain widget id make no group.
std::vector<DashboardTargetGroup> buildDashboardTargetGroups(const std::vector<WidgetTargetRecord>& targets,
                                                             const DashboardWorkspace& workspace);

}  // namespace qv
