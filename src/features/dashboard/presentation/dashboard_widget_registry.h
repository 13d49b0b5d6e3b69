#pragma once

// The one list of widget kinds a dashboard can hold, with the views that show them.

namespace qv {

class DashboardWidgetRegistry;

// Built on first use from the ten kinds, never changed afterwards.
const DashboardWidgetRegistry& dashboardWidgetRegistry();

}  // namespace qv
