/*
 * Keeps the draft of a holdings weight widget and rebuilds the editing form from it. loadInitial
 * fills the configuration, the account scope and the target group from the stored instance, or
 * from the definition's defaults. The controls change the draft through the setters, and
 * setGrouping and setCashMode end in rebuildBody, which draws the form and its preview anew from
 * the draft. Dialog answers arrive through callbacks, so the draft may have moved on by the time
 * one comes back. The draft leaves the page in save, which reads the stored instance again before
 * merging over it.
 */
#include "features/dashboard/presentation/holdings/holdings_weight_widget_editor_page.h"

#include "core/async/continue_on.h"
#include "core/database/tables/account_records.h"
#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/widget_target_group.h"
#include "features/dashboard/holdings_data/holdings_weight_labels.h"
#include "features/dashboard/presentation/dashboard_widget_accent.h"
#include "features/dashboard/presentation/dashboard_widget_editor_frame.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/holdings/holdings_weight_editor_dialogs.h"
#include "features/dashboard/presentation/holdings_editor_dialogs.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_widget_editor_page.h"
#include "features/dashboard/presentation/widget_target_groups_page.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/ledger/account_providers.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

namespace {

// Returns a reference into the given config, so an assignment through it changes the draft itself;
// config must outlive the reference. With the account grouping only accountCashMode is reached,
// and the other two modes keep their values. The asset case leaves the switch for the final
// return, which also covers a value outside the enumerators.
HoldingsWeightCashMode& weightEditorPageCashMode(HoldingsWeightConfig& config, HoldingsWeightGrouping grouping) {
    switch (grouping) {
        case HoldingsWeightGrouping::account: return config.accountCashMode;
        case HoldingsWeightGrouping::risk: return config.riskCashMode;
        case HoldingsWeightGrouping::asset: break;
    }
    return config.assetCashMode;
}

}  // namespace

// An instance whose props are an empty object, or no object at all, starts from the definition's
// defaults just like a new widget. Props with even one key go to fromProps as they are, without
// being merged with defaultProps here.
void HoldingsWeightWidgetEditorPage::loadInitial(const std::optional<DashboardWidgetInstance>& instance) {
    const auto& definition = this->definition();
    loadSize(initialSize(definition, instance));
    const bool hasProps = instance && instance->props.is_object() && !instance->props.empty();
    config_ = HoldingsWeightConfig::fromProps(hasProps ? instance->props : definition.defaultProps());
    // The stored source is resolved to a flag for all accounts plus a set of ids, the form in
    // which the page edits it. accountScopeDataSource turns the edited scope back into a source
    // for the preview and for save.
    const auto scope = resolveHoldingsDataSource(storedDataSource(instance));
    loadAccountScope(scope.all, scope.accountIds);
    // The effective id is loaded even when the instance stores no logical id. save compares
    // against the same call, so an untouched group counts as unchanged and nothing is written for
    // it. A new widget starts without a group.
    targetGroupId_ = instance ? std::optional<std::string>(instance->effectiveLogicalId()) : std::nullopt;
}

void HoldingsWeightWidgetEditorPage::watchSources() { watchAccountsAndBaseCurrency(); }

// Lays the edited accounts and configuration over the draft instance and leaves the stored one
// alone. The props are those of the configuration alone, so stored keys it does not know, which
// save keeps, do not appear here.
DashboardWidgetInstance HoldingsWeightWidgetEditorPage::previewInstance() const {
    const auto instance = storedInstance();
    auto preview = draftInstance(instance);
    preview.dataSource = accountScopeDataSource();
    preview.props = config_.toProps();
    return preview;
}

// While creating, the chips can be tapped. For an existing widget they are disabled and a lock and
// a note explain why; setGrouping refuses the change as well, so the rule holds for callers that
// bypass the chips.
QWidget* HoldingsWeightWidgetEditorPage::groupingSection() {
    const auto& l = l10nOrEnglish(this);
    QWidget* body = this->body();
    auto* section = new QWidget(body);
    section->setObjectName("holdings_weight_grouping_section");
    auto* column = bareColumn(section, spacing::sm);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(spacing::xs);
    heading->addWidget(dashboardEditorLabel(l.dashboardHoldingsWeightGrouping(), section, TextStyle::titleSmall, true));
    if (!isCreating()) {
        auto* lock = new IconLabel("lock", 16, section);
        lock->setObjectName("holdings_weight_grouping_lock");
        lock->setColor(Theme::of(body).colors.onSurfaceVariant);
        heading->addWidget(lock, 0, Qt::AlignVCenter);
    }
    heading->addStretch(1);
    column->addLayout(heading);
    std::vector<Chip*> chips;
    for (const auto g : {HoldingsWeightGrouping::asset, HoldingsWeightGrouping::account, HoldingsWeightGrouping::risk}) {
        // The object name ends in the storage name, for example holdings_weight_grouping_risk, and
        // stays the same across rebuilds. fromUtf8 gets a bare pointer here, so the text
        // storageName returns must end in a null character.
        auto* chip = dashboardEditorChip(holdingsWeightGroupingLabel(l, g),
                                      QStringLiteral("holdings_weight_grouping_") + QString::fromUtf8(storageName(g).data()),
                                      g == config_.grouping, section);
        chip->setEnabled(isCreating());
        // The grouping is captured by value because the click comes long after the loop variable
        // is gone.
        connect(chip, &Chip::clicked, this, [this, g] { setGrouping(g); });
        chips.push_back(chip);
    }
    column->addWidget(dashboardEditorChipRow(chips, section));
    if (!isCreating()) {
        auto* note = dashboardEditorLabel(l.widgetTargetGroupGroupingLocked(), section, TextStyle::bodySmall, false, true);
        note->setObjectName("holdings_weight_grouping_locked");
        note->setWordWrap(true);
        column->addWidget(note);
    }
    return section;
}

void HoldingsWeightWidgetEditorPage::rebuildBody() {
    auto* body = this->body();
    auto* column = this->column();
    // The old controls are replaced below, so the focus can only be carried over by name. It is
    // read before anything is rebuilt and given to restoreFocus once the new controls exist.
    const QString focusedName = clearBody(true);
    // When the widget is missing, this shows the message and the rebuild ends here, so no control
    // that could edit or save is built.
    if (showMissing(QStringLiteral("HoldingsWeightEditorMissing"), [](const QString& text, QWidget* parent) {
            auto* label = dashboardEditorLabel(text, parent, TextStyle::bodyLarge);
            label->setWordWrap(true);
            return label;
        }))
        return;
    const auto& l = l10nOrEnglish(this);
    const auto& definition = this->definition();
    column->addWidget(dashboardEditorLabel(definition.title(l), body, TextStyle::titleSmall, true));
    column->addSpacing(spacing::sm);

    // The live preview of what would be saved.
    auto* card = dashboardEditorPreviewCard(definition, previewInstance(), tabId(), orientation(), 320, 72,
                                            QStringLiteral("HoldingsWeightEditorPreviewFrame"), body);
    column->addWidget(card);
    column->addSpacing(spacing::lg);

    column->addWidget(dashboardEditorSizeSection(definition, size(), QStringLiteral("holdings_weight_size_"),
                                                 [this](DashboardWidgetSize size) { setSize(size); }, body));
    column->addSpacing(spacing::lg);

    column->addWidget(groupingSection());
    column->addSpacing(spacing::lg);

    // Settings list.
    auto* title = titleSwitch("holdings_weight_show_title", config_.showTitle, [this](bool on) { setShowTitle(on); });
    auto* currencyTile = dashboardEditorTile("holdings_weight_display_currency", l.dashboardWidgetCurrency(),
                                             displayCurrencyText(config_.displayCurrency),
                                             [this] { editDisplayCurrency(); }, body);
    const auto& t = config_.riskThresholds;
    // Three upper bounds describe four bands: bounds of 15%, 25% and 40% read as low below 15%,
    // medium to 25%, high to 40% and extreme from there on.
    auto* riskTile = dashboardEditorTile(
        "holdings_weight_risk_thresholds", l.dashboardHoldingsRiskThresholds(),
        l.dashboardHoldingsRiskThresholdSummary(formatThresholdPercent(t.lowMax), formatThresholdPercent(t.mediumMax),
                                                formatThresholdPercent(t.highMax)),
        [this] { editRiskThresholds(); }, body);
    // The label needs the grouping as well as the mode, because the same mode reads differently:
    // include is a separate slice for assets but a low-risk asset in the risk grouping.
    auto* cashTile = dashboardEditorTile("holdings_weight_cash_mode", l.dashboardHoldingsWeightCashSetting(),
                                      holdingsWeightCashModeLabel(l, config_.grouping, config_.cashMode()),
                                      [this] { editCashMode(); }, body);
    auto* accounts = accountsTile("holdings_weight_accounts");
    // The tile is given the grouping and the group at construction, which is one reason why
    // setGrouping has to rebuild the body after changing either.
    auto* groupTile = new WidgetTargetGroupTile(
        kHoldingsWeightWidgetType, config_.grouping, targetGroupId_,
        [this](const std::string& id) { setTargetGroupId(id); }, body);
    groupTile->setObjectName("holdings_weight_target_group");
    column->addWidget(holdingsSettingsList({title, dashboardEditorDivider(body), currencyTile,
                                            dashboardEditorDivider(body), riskTile, dashboardEditorDivider(body),
                                            cashTile, dashboardEditorDivider(body), accounts,
                                            dashboardEditorDivider(body), groupTile},
                                           body));
    column->addSpacing(spacing::lg);

    addAccentPicker();

    addSaveButton(QStringLiteral("HoldingsWeightEditorSave"), Qt::AlignLeft);
    restoreFocus(focusedName, true);
}

// Only the grouping changes here, not the cash modes. Each grouping has its own mode, so going
// from asset to account and back finds the asset mode as it was left.
void HoldingsWeightWidgetEditorPage::setGrouping(HoldingsWeightGrouping grouping) {
    if (!isCreating() || grouping == config_.grouping) {
        rebuildBody();  // a refused tap shows the chips as they were
        return;
    }
    config_.grouping = grouping;
    // A chosen group keeps the targets of one grouping only.
    if (targetGroupId_) {
        // With the grouping moving to account, "holdings_weight|asset|g1" names the wrong grouping
        // and is dropped, while "w_plain" does not parse and is dropped too. The check for a
        // failed parse must come first, since the others read the parsed parts.
        const auto spec = parseWidgetTargetGroupId(*targetGroupId_);
        if (!spec || spec->type != kHoldingsWeightWidgetType || spec->grouping != grouping) targetGroupId_.reset();
    }
    rebuildBody();
}

void HoldingsWeightWidgetEditorPage::setCashMode(HoldingsWeightCashMode mode) {
    weightEditorPageCashMode(config_, config_.grouping) = mode;
    rebuildBody();
}

void HoldingsWeightWidgetEditorPage::editDisplayCurrency() {
    chooseDisplayCurrency(config_.displayCurrency,
                          [this](std::optional<std::string> code) { setDisplayCurrency(std::move(code)); });
}

void HoldingsWeightWidgetEditorPage::editRiskThresholds() {
    whenChosen(showHoldingsRiskThresholdDialog(this, config_.riskThresholds),
               [this](const HoldingRiskThresholds& value) { setRiskThresholds(value); });
}

void HoldingsWeightWidgetEditorPage::editCashMode() {
    // The grouping is copied before the dialog opens so that the callback has something to compare
    // with. If it was opened for account and the draft has since moved to asset, an answer of
    // separate is discarded instead of landing in assetCashMode.
    const auto grouping = config_.grouping;
    const auto chosen = showHoldingsWeightCashModeDialog(this, grouping, config_.cashMode());
    whenChosen(chosen, [this, grouping](HoldingsWeightCashMode value) {
        // The mode belongs to the grouping the dialog was opened for.
        if (grouping == config_.grouping) setCashMode(value);
    });
}

// The stored instance is read afresh because the widget can disappear after loading. Having none
// is normal while creating and ends the save otherwise, so the later read of its logical id,
// reached only for an existing widget, has an instance to read from.
void HoldingsWeightWidgetEditorPage::save() {
    if (isMissing()) return;
    const auto instance = storedInstance();
    if (!isCreating() && !instance) return;  // gone meanwhile: the page shows so
    // Every key of the configuration over the stored props: thresholds as a whole, the currency as null
    // when it follows the base currency; keys the configuration does not know stay.
    auto draft = newDraft();
    draft.props = propsOverStored(instance, config_.toProps());
    draft.dataSource = accountScopeDataSource();
    // An unchanged group keeps whatever the instance stores (possibly no logical id at all).
    if (isCreating() || (targetGroupId_ && *targetGroupId_ != instance->effectiveLogicalId()))
        draft.logicalId = targetGroupId_;
    saveDraft(draft, FailureShown::saveFailure);
}

}  // namespace qv
