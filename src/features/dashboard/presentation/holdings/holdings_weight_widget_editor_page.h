#pragma once

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QWidget>

#include "features/dashboard/holdings_data/holdings_weight_models.h"
#include "features/dashboard/presentation/dashboard_widget_editor_page.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

// The editor of a holdings weight widget: size, grouping (only while creating), title, display currency,
// risk thresholds, the grouping's cash handling, accounts, target group and accent, with a live preview
// of the draft. For a new widget ("new") saving hands a draft back; for an existing one it writes the
// widget and closes. Nothing is written before saving; props the weight widget does not know are kept.
class HoldingsWeightWidgetEditorPage : public DashboardWidgetEditorPageOf<HoldingsWeightWidgetEditorPage> {
    Q_OBJECT
public:
    using DashboardWidgetEditorPageOf::DashboardWidgetEditorPageOf;
    static constexpr DashboardWidgetEditorNames kNames{"HoldingsWeightWidgetEditorPage", "HoldingsWeightEditor",
                                                       kHoldingsWeightWidgetType};

    // The draft.
    const HoldingsWeightConfig& draftConfig() const { return config_; }
    const std::optional<std::string>& targetGroupId() const { return targetGroupId_; }
    // What the preview shows: the draft as an instance, without a target group of its own.
    DashboardWidgetInstance previewInstance() const;

    // The editing operations, as the controls run them.
    // Only while creating. A chosen target group of another grouping is dropped.
    void setGrouping(HoldingsWeightGrouping grouping);
    // The cash mode of the current grouping only.
    void setCashMode(HoldingsWeightCashMode mode);
    void setRiskThresholds(const HoldingRiskThresholds& thresholds) { setDraft(config_.riskThresholds, thresholds); }
    void setShowTitle(bool on) { setDraft(config_.showTitle, on); }
    // None follows the base currency.
    void setDisplayCurrency(std::optional<std::string> code) { setDraftCode(config_.displayCurrency, std::move(code)); }
    void setTargetGroupId(std::optional<std::string> id) { setDraftCode(targetGroupId_, std::move(id)); }
    void save() override;

private:
    // The hooks the base runs.
    void watchSources() override;
    void loadInitial(const std::optional<DashboardWidgetInstance>& stored) override;
    void rebuildBody() override;

    QWidget* groupingSection();
    void editDisplayCurrency();
    void editRiskThresholds();
    void editCashMode();

    HoldingsWeightConfig config_;
    std::optional<std::string> targetGroupId_;
};

}  // namespace qv
