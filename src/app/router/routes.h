#pragma once

#include <string>

namespace qv {

// Each widget editor's route function and the widget type it opens.
#define QV_WIDGET_EDITOR_ROUTES(X)                         \
    X(dashboardCumulativePnlEditorFor, "cumulative_pnl")   \
    X(dashboardDailyPnlEditorFor, "daily_pnl")             \
    X(dashboardPnlStatisticsEditorFor, "pnl_statistics")   \
    X(dashboardHoldingsWeightEditorFor, "holdings_weight") \
    X(dashboardHoldingsPnlEditorFor, "holdings_pnl")       \
    X(dashboardHoldingsDetailEditorFor, "holdings_detail") \
    X(dashboardMonthlyFlowEditorFor, "monthly_flow")       \
    X(dashboardDataSyncEditorFor, "data_sync")             \
    X(dashboardDataOverviewEditorFor, "data_overview")     \
    X(dashboardQuickFunctionsEditorFor, "quick_add")

// Locations of the pages that carry identifiers. Pages navigate with these rather than writing paths.
struct AppRoutes {
    static std::string transactionEdit(const std::string& activityId);
    static std::string accountDetail(const std::string& accountId);
    static std::string assetDetail(const std::string& assetId);
    static std::string settingsMailDetail(const std::string& mailId);
    // The cash audit of one account: "/settings/cash-audit?account=<id>".
    static std::string settingsCashAudit(const std::string& accountId);

    // Dashboard widget editors: "/dashboard/widgets/<type>/<instance id>?tab=…&orientation=…".
    // `orientation` is the stored name, "portrait" or "landscape"; the instance id "new" adds a widget.
#define QV_EDITOR_ROUTE_DECLARATION(fn, type) \
    static std::string fn(const std::string& instanceId, const std::string& tabId, const std::string& orientation);
    QV_WIDGET_EDITOR_ROUTES(QV_EDITOR_ROUTE_DECLARATION)
#undef QV_EDITOR_ROUTE_DECLARATION

    static std::string widgetEditor(const std::string& type, const std::string& instanceId, const std::string& tabId,
                                    const std::string& orientation);
};

}  // namespace qv
