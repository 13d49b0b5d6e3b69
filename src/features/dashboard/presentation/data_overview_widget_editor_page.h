#pragma once

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QWidget>

#include "features/dashboard/holdings_data/data_overview_models.h"
#include "features/dashboard/presentation/dashboard_widget_editor_page.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

// The editor of a data overview widget: one or two metrics in order, the currency line, the accounts,
// the historical P&L setting, the display currency and the accent, with a live preview. Saving writes
// the current props layout (the older metric lists are dropped).
class DataOverviewWidgetEditorPage : public DashboardWidgetEditorPageOf<DataOverviewWidgetEditorPage> {
    Q_OBJECT
public:
    using DashboardWidgetEditorPageOf::DashboardWidgetEditorPageOf;
    static constexpr DashboardWidgetEditorNames kNames{"DataOverviewWidgetEditorPage", "DataOverviewEditor",
                                                       "data_overview"};

    DataOverviewConfig draftConfig() const;
    const std::vector<DataOverviewMetricSelection>& selections() const { return selections_; }
    DashboardWidgetInstance previewInstance() const;

    // Removes a selection in the list; adds one at the end while fewer than two are chosen; else says
    // that two is the most.
    void toggleMetric(const DataOverviewMetricSelection& selection);
    // `to` counts positions in the list without the moved entry.
    void reorderMetrics(int from, int to);
    void setShowTitle(bool on) { setDraft(showTitle_, on); }
    void setIncludeHistoricalPnl(bool on) { setDraft(includeHistoricalPnl_, on); }
    void setDisplayCurrency(std::optional<std::string> code) { setDraftCode(displayCurrency_, std::move(code)); }
    void save() override;

private:
    // The hooks the base runs.
    void watchSources() override;
    void loadInitial(const std::optional<DashboardWidgetInstance>& stored) override;
    void rebuildBody() override;

    QWidget* metricsEditor();
    void editDisplayCurrency();

    bool showTitle_ = true;
    std::optional<std::string> displayCurrency_;
    bool includeHistoricalPnl_ = false;
    std::vector<DataOverviewMetricSelection> selections_;
    bool showExperimental_ = false;
    std::set<std::string> expanded_;  // open groups of the picker
};

}  // namespace qv
