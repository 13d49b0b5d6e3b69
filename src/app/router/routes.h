#pragma once

#include <string>

namespace qv {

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
    static std::string dashboardCumulativePnlEditorFor(const std::string& instanceId, const std::string& tabId,
                                                       const std::string& orientation);
    static std::string dashboardDailyPnlEditorFor(const std::string& instanceId, const std::string& tabId,
                                                  const std::string& orientation);
    static std::string dashboardPnlStatisticsEditorFor(const std::string& instanceId, const std::string& tabId,
                                                       const std::string& orientation);
    static std::string dashboardHoldingsWeightEditorFor(const std::string& instanceId, const std::string& tabId,
                                                        const std::string& orientation);
    static std::string dashboardHoldingsPnlEditorFor(const std::string& instanceId, const std::string& tabId,
                                                     const std::string& orientation);
    static std::string dashboardHoldingsDetailEditorFor(const std::string& instanceId, const std::string& tabId,
                                                        const std::string& orientation);
    static std::string dashboardMonthlyFlowEditorFor(const std::string& instanceId, const std::string& tabId,
                                                     const std::string& orientation);
    static std::string dashboardDataSyncEditorFor(const std::string& instanceId, const std::string& tabId,
                                                  const std::string& orientation);
    static std::string dashboardDataOverviewEditorFor(const std::string& instanceId, const std::string& tabId,
                                                      const std::string& orientation);
    static std::string dashboardQuickFunctionsEditorFor(const std::string& instanceId, const std::string& tabId,
                                                        const std::string& orientation);

    static std::string widgetEditor(const std::string& type, const std::string& instanceId, const std::string& tabId,
                                    const std::string& orientation);
};

}  // namespace qv
