#pragma once

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QWidget>

#include "features/dashboard/pnl/pnl_statistics_models.h"
#include "features/dashboard/presentation/dashboard_widget_editor_page.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace qv {

class AppLocalizations;

// The editor of a P&L statistics widget: size, period, lines, benchmark, display currency, accounts,
// title switch and accent, with a live preview. Nothing is written before Save; Escape leaves. A new
// widget ("new") hands a draft back; an existing one is updated and the page closes.
class PnlStatisticsWidgetEditorPage : public DashboardWidgetEditorPageOf<PnlStatisticsWidgetEditorPage> {
    Q_OBJECT
public:
    using DashboardWidgetEditorPageOf::DashboardWidgetEditorPageOf;
    static constexpr DashboardWidgetEditorNames kNames{"PnlStatisticsWidgetEditorPage", "PnlStatisticsEditor",
                                                       "pnl_statistics"};

    // The draft.
    PnlStatisticsConfig draftConfig() const;
    bool allAccounts() const { return allAccounts_; }
    const std::set<std::string>& accountIds() const { return accountIds_; }

    // The editing operations, as the controls and dialogs run them.
    void setPeriod(PnlStatisticsPeriod period);
    void setShowTitle(bool on) { setDraft(showTitle_, on); }
    void setLines(std::map<PnlStatisticsLine, PnlLineOptions> lines) { setDraft(lines_, std::move(lines)); }
    void setBenchmark(std::optional<std::string> assetId, PnlLineOptions options);
    void setDisplayCurrency(std::optional<std::string> code) { setDraft(displayCurrency_, std::move(code)); }
    void setAccounts(bool all, std::set<std::string> ids);
    // Refused with a snack bar (and nothing written) while the lines or the benchmark are incomplete.
    void save() override;

    // The first refusal of the draft, or empty.
    static QString saveRefusal(const AppLocalizations& l, const PnlStatisticsConfig& config);

private:
    // The hooks the base runs.
    void watchSources() override;
    void loadInitial(const std::optional<DashboardWidgetInstance>& stored) override;
    void rebuildBody() override;

    DashboardJson dataSourceJson() const;

    bool showTitle_ = true;
    PnlStatisticsPeriod period_ = PnlStatisticsPeriod::daily;
    PnlStatisticsRange range_ = PnlStatisticsRange::month1;
    std::map<PnlStatisticsLine, PnlLineOptions> lines_ = PnlStatisticsConfig::defaultLines();
    std::optional<std::string> benchmarkAssetId_;
    std::optional<std::string> displayCurrency_;
    bool allAccounts_ = true;
    std::set<std::string> accountIds_;
    std::string baseCurrency_ = "USD";
    std::map<std::string, std::string> assetNames_;
};

}  // namespace qv
