#pragma once

#include "core/database/tables/widget_target_records.h"
#include "core/domain/dashboard_orientation.h"

#include <string>
#include <vector>

namespace qv {

class ProviderContainer;
struct DashboardWidgetInstance;

// The diagnostic line written when a widget's editor opens: the widget, its logical id and its targets
// (at most 20 listed).
std::string widgetEditorLogLine(const DashboardWidgetInstance& widget, const std::string& tabId,
                                DashboardOrientation orientation, const std::vector<WidgetTargetRecord>& targets);

// Reads the workspace once and the targets of the widget's logical id, then logs; never fails to its caller.
void logWidgetEditorOpen(const std::string& widgetId, DashboardOrientation orientation, ProviderContainer& container,
                         const std::string& tabId);

}  // namespace qv
