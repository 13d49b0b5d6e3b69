/*
 * Builds both holdings editors from one class: the type string given by the two small subclasses
 * decides which config is read and written and which hints are shown. Loading copies the stored or
 * default props into the draft fields, rebuildBody() turns those fields into a preview and
 * settings tiles, and the tiles change the draft through the setters. The dialogs return their
 * choice later through callbacks that call the same setters. save() packs the draft into one
 * request and leaves storing or handing it back to the shared holdings save function.
 */
#include "features/dashboard/presentation/holdings/holdings_chart_widget_editor_pages.h"

#include "core/async/continue_on.h"
#include "core/database/tables/account_records.h"
#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/pnl_widget_common.h"
#include "features/dashboard/presentation/dashboard_widget_accent.h"
#include "features/dashboard/presentation/dashboard_widget_editor_frame.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/holdings/holdings_editor_actions.h"
#include "features/dashboard/presentation/holdings_editor_dialogs.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_widget_editor_page.h"
#include "features/dashboard/presentation/widget_target_groups_page.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/ledger/account_providers.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

namespace {

// The dialogs and labels use the chart's own grouping enum. Whatever is not P&L becomes risk here,
// and editGrouping() maps the choice back the same way.
HoldingsChartGrouping holdingsEditorChartGrouping(HoldingsGrouping g) {
    return g == HoldingsGrouping::pnl ? HoldingsChartGrouping::pnl : HoldingsChartGrouping::risk;
}

}  // namespace

HoldingsChartWidgetEditorPage::HoldingsChartWidgetEditorPage(std::string type, std::string instanceId,
                                                             std::string tabId, DashboardOrientation orientation,
                                                             QWidget* parent)
    : DashboardWidgetEditorPage(
          nullptr,
          type == "holdings_pnl" ? QStringLiteral("HoldingsPnlEditor") : QStringLiteral("HoldingsDetailEditor"),
          std::move(type), std::move(instanceId), std::move(tabId), orientation, parent) {}

HoldingsDetailWidgetEditorPage::HoldingsDetailWidgetEditorPage(std::string instanceId, std::string tabId,
                                                               DashboardOrientation orientation, QWidget* parent)
    : HoldingsChartWidgetEditorPage("holdings_detail", std::move(instanceId), std::move(tabId), orientation, parent) {
    setObjectName("HoldingsDetailWidgetEditorPage");
}

HoldingsPnlWidgetEditorPage::HoldingsPnlWidgetEditorPage(std::string instanceId, std::string tabId,
                                                         DashboardOrientation orientation, QWidget* parent)
    : HoldingsChartWidgetEditorPage("holdings_pnl", std::move(instanceId), std::move(tabId), orientation, parent) {
    setObjectName("HoldingsPnlWidgetEditorPage");
}

// Compares the stored type string, so the spelling must match the one that the P&L subclass passes
// to the constructor.
bool HoldingsChartWidgetEditorPage::isPnl() const { return type() == "holdings_pnl"; }

// Prefixes the widget type, so "save" becomes "holdings_pnl_save" or "holdings_detail_save". The
// tests find controls by these names, and the focus is restored by name after a rebuild, so they
// must stay stable from one build to the next.
QString HoldingsChartWidgetEditorPage::rowName(const char* suffix) const {
    return QString::fromStdString(type()) + u'_' + QString::fromLatin1(suffix);
}

void HoldingsChartWidgetEditorPage::loadInitial(const std::optional<DashboardWidgetInstance>& instance) {
    const auto& definition = this->definition();
    // A stored widget starts from its effective group, which exists even when none was set
    // explicitly. A new one has no group at all, and its draft is saved without one.
    logicalId_ = instance ? std::optional<std::string>(instance->effectiveLogicalId()) : std::nullopt;
    loadSize(initialSize(definition, instance));
    // A new widget goes through the same parsing as a stored one, only with the default props of
    // the definition as input.
    const DashboardJson props = instance ? instance->props : definition.defaultProps();
    // Both kinds store the same editable fields.
    const auto take = [this](const auto& config) {
        // The two config types are read through a generic lambda, so both must keep these five
        // members under the same names. A field added for one kind alone cannot be read here.
        showTitle_ = config.showTitle;
        grouping_ = config.defaultGrouping;
        displayCurrency_ = config.displayCurrency;
        thresholds_ = config.riskThresholds;
        viewMode_ = config.defaultViewMode;
    };
    if (isPnl()) take(HoldingsPnlConfig::fromProps(props));
    else take(HoldingsDetailConfig::fromProps(props));
    // The account choice lives in the data source of the instance, not in its props, so it is
    // resolved apart from the config and loaded last.
    const auto scope = resolveHoldingsDataSource(storedDataSource(instance));
    loadAccountScope(scope.all, scope.accountIds);
}

void HoldingsChartWidgetEditorPage::watchSources() { watchAccountsAndBaseCurrency(); }

DashboardJson HoldingsChartWidgetEditorPage::draftProps() const {
    // The pages offer no control for the target lines: every save writes them on.
    if (isPnl())
        return HoldingsPnlConfig{.showTitle = showTitle_,
                                 .defaultGrouping = grouping_,
                                 .riskThresholds = thresholds_,
                                 .showTargetLines = true,
                                 .targetLines = {HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss},
                                 .displayCurrency = displayCurrency_,
                                 .defaultViewMode = viewMode_}
            .toProps();
    // The detail kind has one switch for its build target line, where the P&L kind has a switch
    // and a list of kinds. A new setting shared by both must be added to both branches, or one
    // kind loses it on saving.
    return HoldingsDetailConfig{.showTitle = showTitle_,
                                .defaultGrouping = grouping_,
                                .riskThresholds = thresholds_,
                                .showBuildTargetLine = true,
                                .displayCurrency = displayCurrency_,
                                .defaultViewMode = viewMode_}
        .toProps();
}

DashboardWidgetInstance HoldingsChartWidgetEditorPage::previewInstance() const {
    const auto instance = storedInstance();
    auto preview = draftInstance(instance);
    // The preview must follow the accounts chosen in the editor, not those still stored. Its props
    // are the draft's alone, so keys that the config does not know are absent here although saving
    // keeps them.
    preview.dataSource = accountScopeDataSource();
    preview.props = draftProps();
    return preview;
}

void HoldingsChartWidgetEditorPage::rebuildBody() {
    // The old controls go away here, so the name of the focused one is taken first and handed to
    // restoreFocus() once its successor exists.
    const QString focusedName = clearBody();
    // A widget deleted while its editor is open gets only the notice. Nothing below may run then,
    // since there is no widget left to edit.
    if (showMissing(rowName("missing"))) return;
    const auto& l = l10nOrEnglish(this);
    const auto& definition = this->definition();
    column()->addWidget(dashboardEditorLabel(definition.title(l), body(), TextStyle::titleSmall, true));
    column()->addSpacing(spacing::sm);

    // The live preview of what would be saved, built by the kind's own builder.
    column()->addWidget(dashboardEditorPreviewCard(definition, previewInstance(), tabId(), orientation(), 360, 72,
                                                   rowName("preview_frame"), body()));
    column()->addSpacing(spacing::lg);

    column()->addWidget(dashboardEditorSizeSection(
        definition, size(), rowName("size_"), [this](DashboardWidgetSize size) { setSize(size); }, body()));
    column()->addSpacing(spacing::lg);

    // Settings list.
    auto* title = titleSwitch(rowName("show_title"), showTitle_, [this](bool on) { setShowTitle(on); });
    auto* grouping = dashboardEditorTile(
        rowName("grouping"), l.dashboardHoldingsDefaultGrouping(),
        holdingGroupingLabel(l, holdingsEditorChartGrouping(grouping_)), [this] { editGrouping(); }, body());
    auto* currencyTile = dashboardEditorTile(
        rowName("display_currency"), l.dashboardWidgetCurrency(), displayCurrencyText(displayCurrency_),
        [this] {
            // The address of the draft value is not kept: the dialog reports a code, or none for
            // the base currency, and only then does the setter change the draft.
            editHoldingsDisplayCurrency(this, displayCurrency_, [this](std::optional<std::string> code) {
                setDisplayCurrency(std::move(code));
            });
        },
        body());
    // The three upper bounds are enough to describe four bands: 0.15, 0.25 and 0.40 read as "Low <
    // 15% · Medium 15%–25% · High 25%–40% · Extreme ≥ 40%".
    const QString low = formatThresholdPercent(thresholds_.lowMax);
    const QString medium = formatThresholdPercent(thresholds_.mediumMax);
    const QString high = formatThresholdPercent(thresholds_.highMax);
    auto* thresholds = dashboardEditorTile(
        rowName("risk_thresholds"), l.dashboardHoldingsRiskThresholds(),
        l.dashboardHoldingsRiskThresholdSummary(low, medium, high), [this] { editThresholds(); }, body());
    auto* viewMode = dashboardEditorTile(
        rowName("view_mode"), l.dashboardHoldingsDefaultViewMode(), holdingViewModeLabel(l, viewMode_),
        [this] { editViewMode(); }, body());
    auto* accounts = accountsTile(rowName("accounts"));
    // The group tile gets the current draft group and reports a new one by id. It changes the
    // draft only; the stored group stays until saving.
    auto* group = new WidgetTargetGroupTile(
        type(), std::nullopt, logicalId_, [this](const std::string& id) { setLogicalId(id); }, body());
    group->setObjectName(rowName("target_group"));
    // The order in this list is the order on the page, with a divider between neighbours, so a new
    // row needs its own divider as well.
    column()->addWidget(holdingsSettingsList(
        {title, dashboardEditorDivider(body()), grouping, dashboardEditorDivider(body()), currencyTile,
         dashboardEditorDivider(body()), thresholds, dashboardEditorDivider(body()), viewMode,
         dashboardEditorDivider(body()), accounts, dashboardEditorDivider(body()), group},
        body()));
    column()->addSpacing(spacing::lg);

    addAccentPicker();

    addSaveButton(rowName("save"), Qt::AlignLeft);

    restoreFocus(focusedName);
}

void HoldingsChartWidgetEditorPage::editGrouping() {
    const auto& l = l10nOrEnglish(this);
    const auto chosen = showHoldingsGroupingDialog(
        this, isPnl() ? l.dashboardHoldingsGroupingHintPnl() : l.dashboardHoldingsGroupingHintDetail(),
        holdingsEditorChartGrouping(grouping_));
    // Runs when a choice is made, which can be after editGrouping() has returned, so it captures
    // the page alone and no local such as the localization reference.
    whenChosen(chosen, [this](HoldingsChartGrouping grouping) {
        setGrouping(grouping == HoldingsChartGrouping::pnl ? HoldingsGrouping::pnl : HoldingsGrouping::risk);
    });
}

void HoldingsChartWidgetEditorPage::editThresholds() {
    // The dialog edits the three bounds together and gives them back as one value, so the draft
    // does not pass through a half-changed set.
    const auto chosen = showHoldingsRiskThresholdDialog(this, thresholds_);
    whenChosen(chosen, [this](const HoldingRiskThresholds& thresholds) { setRiskThresholds(thresholds); });
}

void HoldingsChartWidgetEditorPage::editViewMode() {
    const auto& l = l10nOrEnglish(this);
    const auto chosen = showHoldingsViewModeDialog(
        this, isPnl() ? l.dashboardHoldingsViewModeHintPnl() : l.dashboardHoldingsViewModeHintDetail(), viewMode_);
    whenChosen(chosen, [this](HoldingsViewMode mode) { setViewMode(mode); });
}

void HoldingsChartWidgetEditorPage::save() {
    // Without this return a save would go on for a widget that was deleted meanwhile. The page
    // also stays open, since the close callback is not reached.
    if (isMissing()) return;
    HoldingsEditorSave request;
    request.type = type();
    request.instanceId = instanceId();
    request.tabId = tabId();
    request.orientation = orientation();
    request.size = size();
    request.accent = accent();
    request.dataSource = accountScopeDataSource();
    request.draftProps = draftProps();
    request.logicalId = logicalId_;
    // Both outcomes are passed along: a new widget ends in onDraft, an existing one is written and
    // ends in onClose. The props in the request are the draft's; merging them with stored keys is
    // left to this call.
    saveHoldingsWidgetEditor(this, request, onDraft, onClose);
}

}  // namespace qv
