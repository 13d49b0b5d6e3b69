#pragma once

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QWidget>

#include "features/dashboard/pnl/daily_pnl_models.h"
#include "features/dashboard/presentation/dashboard_widget_editor_page.h"

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace qv {

// The editor of a daily P&L calendar widget: size, what the cells show, title, display currency,
// accounts and accent, with a live preview of the draft. For a new widget ("new") saving hands a draft
// back; for an existing one it writes the widget and closes. Nothing is written before saving.
class DailyPnlWidgetEditorPage : public DashboardWidgetEditorPageOf<DailyPnlWidgetEditorPage> {
    Q_OBJECT
public:
    using DashboardWidgetEditorPageOf::DashboardWidgetEditorPageOf;
    static constexpr DashboardWidgetEditorNames kNames{"DailyPnlWidgetEditorPage", "DailyPnlEditor", "daily_pnl"};

    // The draft (its size is the base's).
    const DailyPnlCalendarConfig& draftConfig() const { return config_; }
    // What the preview shows: the draft as an instance.
    DashboardWidgetInstance previewInstance() const;

    // The editing operations, as the controls run them.
    // Turns the flag over, unless it is the only one of the two still on.
    void toggleShowAmount();
    void toggleShowPercent();
    void setShowTitle(bool on) { setDraft(config_.showTitle, on); }
    // None follows the base currency.
    void setDisplayCurrency(std::optional<std::string> code) { setDraftCode(config_.displayCurrency, std::move(code)); }
    void save() override;

private:
    // The hooks the base runs.
    void watchSources() override;
    void loadInitial(const std::optional<DashboardWidgetInstance>& stored) override;
    void rebuildBody() override;

    void editDisplayCurrency();

    DailyPnlCalendarConfig config_;
};

}  // namespace qv
