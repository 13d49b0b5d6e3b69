#pragma once

#include <QFuture>
#include <QString>

#include "features/dashboard/pnl/monthly_flow_models.h"
#include "features/dashboard/presentation/dashboard_widget_editor_page.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

class AppLocalizations;

// The limit a text gives: a decimal above 0 (commas as thousands separators), else none.
std::optional<Decimal> monthlyFlowLimitFromText(const std::string& text);
// "Flow vs net worth · Flow vs limit" for the rings of the mode.
QString monthlyFlowChartSummary(const AppLocalizations& l10n, MonthlyFlowChartMode mode);

// Which rings: completes with the checked set on Confirm (never empty: an empty set is refused in the
// dialog), with nothing on Cancel.
QFuture<std::optional<std::vector<MonthlyFlowChart>>> showMonthlyFlowChartDialog(
    QWidget* context, const std::vector<MonthlyFlowChart>& current);
// The monthly limit, in `unit`: completes with a value above 0 on Confirm, with nothing on Cancel.
QFuture<std::optional<Decimal>> showMonthlyFlowLimitDialog(QWidget* context, const Decimal& current,
                                                           const QString& unit);

// The editor of a monthly flow widget: title, rings, accounts, display currency, limit and accent, with a
// live preview. For a new widget ("new") saving hands a draft back; for an existing one it writes the
// widget and closes. Nothing is written before saving; Escape leaves.
class MonthlyFlowWidgetEditorPage : public DashboardWidgetEditorPageOf<MonthlyFlowWidgetEditorPage> {
    Q_OBJECT
public:
    using DashboardWidgetEditorPageOf::DashboardWidgetEditorPageOf;
    static constexpr DashboardWidgetEditorNames kNames{"MonthlyFlowWidgetEditorPage", "MonthlyFlowEditor",
                                                       "monthly_flow"};

    bool showTitle() const { return showTitle_; }
    MonthlyFlowChartMode chartMode() const { return chartMode_; }
    const std::optional<std::string>& displayCurrency() const { return displayCurrency_; }
    const std::string& limitText() const { return limitText_; }
    // The configuration the preview shows and a save writes (the default limit while the text is unusable).
    MonthlyFlowConfig draftConfig() const;

    // The editing operations, as the rows and dialogs run them.
    void setShowTitle(bool on) { setDraft(showTitle_, on); }
    void setChartMode(MonthlyFlowChartMode mode) { setDraft(chartMode_, mode); }
    void setDisplayCurrency(std::optional<std::string> code) { setDraftCode(displayCurrency_, std::move(code)); }
    void setLimitText(std::string text) { setDraft(limitText_, std::move(text)); }
    void editCharts();
    void editDisplayCurrency();
    void editLimit();
    void save() override;

private:
    // The hooks the base runs.
    void watchSources() override;
    void loadInitial(const std::optional<DashboardWidgetInstance>& stored) override;
    void rebuildBody() override;

    bool showTitle_ = true;
    MonthlyFlowChartMode chartMode_ = MonthlyFlowChartMode::both;
    std::optional<std::string> displayCurrency_;
    std::string limitText_;
};

}  // namespace qv
