#pragma once

// The editors of the holdings detail and holdings P&L widgets: size, title, default grouping, display
// currency, risk thresholds, default view mode, accounts, target group and accent, with a live preview of
// the draft. For a new widget ("new") saving hands a draft back; for an existing one it writes the widget
// and closes. Nothing is written before saving; Esc leaves.

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QWidget>

#include "features/dashboard/holdings_data/holdings_widget_config.h"
#include "features/dashboard/presentation/dashboard_widget_editor_page.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

class HoldingsChartWidgetEditorPage : public DashboardWidgetEditorPage {
    Q_OBJECT
public:
    // The draft.
    bool showTitle() const { return showTitle_; }
    HoldingsGrouping grouping() const { return grouping_; }
    const std::optional<std::string>& displayCurrency() const { return displayCurrency_; }
    const HoldingRiskThresholds& riskThresholds() const { return thresholds_; }
    HoldingsViewMode viewMode() const { return viewMode_; }
    const std::optional<std::string>& logicalId() const { return logicalId_; }
    // The props of the draft configuration (the target-line settings always on).
    DashboardJson draftProps() const;
    // What the preview shows: the draft as an instance, without a target group of its own.
    DashboardWidgetInstance previewInstance() const;

    // The editing operations, as the controls run them.
    void setShowTitle(bool on) { setDraft(showTitle_, on); }
    void setGrouping(HoldingsGrouping grouping) { setDraft(grouping_, grouping); }
    // None follows the base currency.
    void setDisplayCurrency(std::optional<std::string> code) { setDraftCode(displayCurrency_, std::move(code)); }
    void setRiskThresholds(const HoldingRiskThresholds& thresholds) { setDraft(thresholds_, thresholds); }
    void setViewMode(HoldingsViewMode mode) { setDraft(viewMode_, mode); }
    void setLogicalId(std::string id) { setDraft(logicalId_, std::move(id)); }
    void save() override;

protected:
    HoldingsChartWidgetEditorPage(std::string type, std::string instanceId, std::string tabId,
                                  DashboardOrientation orientation, QWidget* parent);
    void watchSources() override;
    void loadInitial(const std::optional<DashboardWidgetInstance>& stored) override;
    void rebuildBody() override;

private:
    bool isPnl() const;
    QString rowName(const char* suffix) const;
    void editGrouping();
    void editThresholds();
    void editViewMode();

    bool showTitle_ = true;
    HoldingsGrouping grouping_ = HoldingsGrouping::risk;
    std::optional<std::string> displayCurrency_;
    HoldingRiskThresholds thresholds_;
    HoldingsViewMode viewMode_ = HoldingsViewMode::detail;
    std::optional<std::string> logicalId_;
};

class HoldingsDetailWidgetEditorPage : public HoldingsChartWidgetEditorPage {
    Q_OBJECT
public:
    HoldingsDetailWidgetEditorPage(std::string instanceId, std::string tabId, DashboardOrientation orientation,
                                   QWidget* parent = nullptr);
};

class HoldingsPnlWidgetEditorPage : public HoldingsChartWidgetEditorPage {
    Q_OBJECT
public:
    HoldingsPnlWidgetEditorPage(std::string instanceId, std::string tabId, DashboardOrientation orientation,
                                QWidget* parent = nullptr);
};

}  // namespace qv
