#pragma once

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QWidget>

#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/pnl/cumulative_pnl_models.h"
#include "features/dashboard/presentation/dashboard_widget_editor_page.h"

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace qv {

struct PnlAccountScope;

// The stored account scope of a widget: {"kind":"accounts","all":true}, or the ids as given.
DashboardJson dailyPnlCalendarDataSourceToJson(const PnlAccountScope& scope);

// The editor of a cumulative P&L widget: size, grouping, title, display currency, risk thresholds (risk
// grouping), accounts, historical P&L (account grouping) and accent, with a live preview of the draft.
// For a new widget ("new") saving hands a draft back; for an existing one it writes the widget and
// closes. Nothing is written before saving; Esc leaves.
class CumulativePnlWidgetEditorPage : public DashboardWidgetEditorPageOf<CumulativePnlWidgetEditorPage> {
    Q_OBJECT
public:
    using DashboardWidgetEditorPageOf::DashboardWidgetEditorPageOf;
    static constexpr DashboardWidgetEditorNames kNames{"CumulativePnlWidgetEditorPage", "CumulativePnlEditor",
                                                       "cumulative_pnl"};

    const CumulativePnlConfig& draft() const { return draft_; }
    // The account scope the save writes: all, or the chosen ids sorted.
    DashboardJson buildDataSource() const { return accountScopeDataSource(); }

    // The editing operations, as the controls run them.
    void setGrouping(CumulativePnlGrouping grouping) { setDraft(draft_.grouping, grouping); }
    void setShowTitle(bool on) { setDraft(draft_.showTitle, on); }
    void setIncludeHistoricalPnl(bool on) { setDraft(draft_.includeHistoricalPnl, on); }
    void setRiskThresholds(const HoldingRiskThresholds& thresholds) { setDraft(draft_.riskThresholds, thresholds); }
    // An empty code follows the base currency.
    void setDisplayCurrency(const std::string& code);
    void save() override;

private:
    // The hooks the base runs.
    void watchSources() override;
    void loadInitial(const std::optional<DashboardWidgetInstance>& stored) override;
    void rebuildBody() override;

    QWidget* settingsList(QWidget* parent);
    void editDisplayCurrency();
    void editRiskThresholds();

    CumulativePnlConfig draft_;
};

}  // namespace qv
