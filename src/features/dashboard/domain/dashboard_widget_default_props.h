#pragma once

// The props a new widget of each kind starts with (a fresh object on every call). The preview props of
// the kinds that have separate ones are the same.

#include "features/dashboard/domain/dashboard_json.h"

namespace qv {

// The shortcut ids of the quick actions widget, in the order of its default selection.
DashboardJson defaultQuickFunctionsProps();
DashboardJson defaultDataOverviewProps();
DashboardJson defaultMonthlyFlowProps();
DashboardJson defaultHoldingsWeightProps();
DashboardJson defaultPnlStatisticsProps();
DashboardJson defaultDailyPnlCalendarProps();
DashboardJson defaultCumulativePnlProps();

// {"kind": "accounts", "all": true}: the data source of a new widget that reads every account.
DashboardJson allAccountsDataSource();

}  // namespace qv
