#pragma once

// The providers of the profit-and-loss widget kinds: one member per distinct request, recomputed
// whenever the kernel result (or another input it watches) changes. A widget's retry invalidates the
// kernel result and the kind's whole family.

#include "features/dashboard/pnl/cumulative_pnl_models.h"
#include "features/dashboard/pnl/daily_pnl_models.h"
#include "features/dashboard/pnl/monthly_flow_models.h"
#include "features/dashboard/pnl/pnl_statistics_models.h"
#include "features/dashboard/pnl/pnl_statistics_series.h"
#include "platform/state/provider.h"

#include <QFuture>

#include <functional>
#include <string>

namespace qv {

struct SyncSummary;

extern const FutureProviderFamily<CumulativePnlMetrics, CumulativePnlRequest> cumulativePnlMetricsProvider;
extern const FutureProviderFamily<DailyPnlCalendarData, DailyPnlCalendarRequest> dailyPnlCalendarDataProvider;
extern const FutureProviderFamily<PnlStatisticsData, PnlStatisticsRequest> pnlStatisticsDataProvider;
extern const FutureProviderFamily<MonthlyFlowMetrics, MonthlyFlowRequest> monthlyFlowMetricsProvider;

// Fetches the whole quote history of one (new) benchmark asset; the caller decides what to refresh.
using PnlBenchmarkAssetSync = std::function<QFuture<SyncSummary>(const std::string& assetId)>;
extern const Provider<PnlBenchmarkAssetSync> pnlBenchmarkAssetSyncProvider;

}  // namespace qv
