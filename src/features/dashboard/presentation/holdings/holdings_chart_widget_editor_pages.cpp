#include "features/dashboard/presentation/holdings/holdings_chart_widget_editor_pages.h"

#include "core/async/continue_on.h"
#include "core/database/tables/account_records.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/time/clock.h"
#include "features/accounts/data/account_providers.h"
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

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

namespace {

HoldingsChartGrouping holdingsEditorChartGrouping(HoldingsGrouping g) {
    return g == HoldingsGrouping::pnl ? HoldingsChartGrouping::pnl : HoldingsChartGrouping::risk;
}

}  // namespace

HoldingsChartWidgetEditorPage::HoldingsChartWidgetEditorPage(std::string type, std::string instanceId,
                                                             std::string tabId, DashboardOrientation orientation,
                                                             QWidget* parent)
    : ConsumerWidget(parent), type_(std::move(type)), instanceId_(std::move(instanceId)), tabId_(std::move(tabId)),
      orientation_(orientation) {
    setAttribute(Qt::WA_StyledBackground);
    setKitRole(this, "page");
    const auto frame = buildDashboardWidgetEditorFrame(this, isPnl() ? QStringLiteral("HoldingsPnlEditor")
                                                                     : QStringLiteral("HoldingsDetailEditor"),
                                                       isCreating(), [this] { close(); }, [this] { save(); });
    body_ = frame.body;
    column_ = frame.column;
    saveAction_ = frame.saveAction;
}

HoldingsChartWidgetEditorPage::~HoldingsChartWidgetEditorPage() = default;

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

bool HoldingsChartWidgetEditorPage::isPnl() const { return type_ == "holdings_pnl"; }

QString HoldingsChartWidgetEditorPage::rowName(const char* suffix) const {
    return QString::fromStdString(type_) + u'_' + QString::fromLatin1(suffix);
}

std::optional<DashboardWidgetInstance> HoldingsChartWidgetEditorPage::storedInstance() const {
    if (isCreating()) return std::nullopt;
    // Read, not watched: build() watches the workspace.
    const auto state = const_cast<HoldingsChartWidgetEditorPage*>(this)->read(dashboardWorkspaceProvider);
    const auto* found = findEditedWidgetInstance(state.workspace, tabId_, orientation_, instanceId_);
    if (!found) return std::nullopt;
    return *found;
}

void HoldingsChartWidgetEditorPage::loadInitial() {
    const auto* definition = dashboardWidgetRegistry().find(type_);
    const auto instance = storedInstance();
    accent_ = instance ? instance->accentColor : std::nullopt;
    logicalId_ = instance ? std::optional<std::string>(instance->effectiveLogicalId()) : std::nullopt;
    const auto stored = instance ? instance->knownSize() : std::nullopt;
    size_ = stored && definition->supports(*stored) ? *stored : definition->defaultSize;
    const DashboardJson props = instance ? instance->props : definition->defaultProps();
    if (isPnl()) {
        const auto config = HoldingsPnlConfig::fromProps(props);
        showTitle_ = config.showTitle;
        grouping_ = config.defaultGrouping;
        displayCurrency_ = config.displayCurrency;
        thresholds_ = config.riskThresholds;
        viewMode_ = config.defaultViewMode;
    } else {
        const auto config = HoldingsDetailConfig::fromProps(props);
        showTitle_ = config.showTitle;
        grouping_ = config.defaultGrouping;
        displayCurrency_ = config.displayCurrency;
        thresholds_ = config.riskThresholds;
        viewMode_ = config.defaultViewMode;
    }
    const auto scope = resolveHoldingsDataSource(instance && instance->dataSource ? *instance->dataSource : DashboardJson());
    allAccounts_ = scope.all;
    selectedIds_.clear();
    if (!scope.all) selectedIds_.insert(scope.accountIds.begin(), scope.accountIds.end());
    loaded_ = true;
}

void HoldingsChartWidgetEditorPage::build() {
    const auto state = watch(dashboardWorkspaceProvider);
    accountIds_.clear();
    try {
        if (const auto* rows = watch(allAccountsProvider).valueOrNull())
            for (const auto& row : *rows) accountIds_.push_back(row.id);
    } catch (const std::exception&) {
        // No account store in this container: no accounts to count.
    }
    try {
        if (const auto* base = watch(baseCurrencyProvider).valueOrNull()) baseCurrency_ = *base;
    } catch (const std::exception&) {
    }
    if (!loaded_) loadInitial();
    missing_ = !isCreating() && !findEditedWidgetInstance(state.workspace, tabId_, orientation_, instanceId_);
    rebuildBody();
}

DashboardJson HoldingsChartWidgetEditorPage::draftProps() const {
    // The pages offer no control for the target lines: every save writes them on.
    if (isPnl()) {
        HoldingsPnlConfig config;
        config.showTitle = showTitle_;
        config.defaultGrouping = grouping_;
        config.riskThresholds = thresholds_;
        config.showTargetLines = true;
        config.targetLines = {HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss};
        config.displayCurrency = displayCurrency_;
        config.defaultViewMode = viewMode_;
        return config.toProps();
    }
    HoldingsDetailConfig config;
    config.showTitle = showTitle_;
    config.defaultGrouping = grouping_;
    config.riskThresholds = thresholds_;
    config.showBuildTargetLine = true;
    config.displayCurrency = displayCurrency_;
    config.defaultViewMode = viewMode_;
    return config.toProps();
}

DashboardJson HoldingsChartWidgetEditorPage::buildDataSource() const {
    // A std::set iterates in ascending code-unit order, as the stored list wants.
    PnlAccountScope scope;
    scope.all = allAccounts_;
    if (!allAccounts_) scope.accountIds.assign(selectedIds_.begin(), selectedIds_.end());
    return dailyPnlCalendarDataSourceToJson(scope);
}

DashboardWidgetInstance HoldingsChartWidgetEditorPage::previewInstance() const {
    const auto instance = storedInstance();
    DashboardWidgetInstance preview;
    preview.id = instance ? instance->id : "preview";
    preview.type = type_;
    preview.schemaVersion = 1;
    preview.size = std::string(storageName(size_));
    preview.accentColor = accent_;
    preview.dataSource = buildDataSource();
    preview.props = draftProps();
    preview.updatedAt = const_cast<HoldingsChartWidgetEditorPage*>(this)->read(clockProvider)->nowUtc();
    return preview;
}

void HoldingsChartWidgetEditorPage::rebuildBody() {
    // Keep the keyboard where it was across the rebuild.
    const QWidget* focused = focusWidget();
    const QString focusedName = focused && body_->isAncestorOf(focused) ? focused->objectName() : QString();
    while (auto* item = column_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    const auto& l = l10nOrEnglish(this);
    saveAction_->setVisible(!missing_);
    if (missing_) {
        auto* text = dashboardEditorLabel(l.dashboardWidgetMissing(), body_, TextStyle::bodyLarge);
        text->setObjectName(rowName("missing"));
        text->setAlignment(Qt::AlignCenter);
        column_->addSpacing(48);
        column_->addWidget(text);
        return;
    }
    const auto* definition = dashboardWidgetRegistry().find(type_);
    column_->addWidget(dashboardEditorLabel(definition->title(l), body_, TextStyle::titleSmall, true));
    column_->addSpacing(spacing::sm);

    // The live preview of what would be saved, built by the kind's own builder.
    column_->addWidget(dashboardEditorPreviewCard(*definition, previewInstance(), tabId_, orientation_, 360, 72,
                                                  rowName("preview_frame"), body_));
    column_->addSpacing(spacing::lg);

    column_->addWidget(dashboardEditorSizeSection(*definition, size_, rowName("size_"),
                                                  [this](DashboardWidgetSize size) { setSize(size); }, body_));
    column_->addSpacing(spacing::lg);

    // Settings list.
    auto* title = new SwitchRow(l.dashboardWidgetTitleSetting(),
                                showTitle_ ? l.dashboardHoldingsShown() : l.dashboardHoldingsHidden(), showTitle_, body_);
    title->setObjectName(rowName("show_title"));
    title->setAccessibleName(l.dashboardWidgetTitleSetting());
    // Inset like the list rows below it.
    title->layout()->setContentsMargins(spacing::lg, spacing::md, spacing::md, spacing::md);
    connect(title, &SwitchRow::toggled, this, [this](bool on) { setShowTitle(on); });
    auto* grouping = dashboardEditorTile(rowName("grouping"), l.dashboardHoldingsDefaultGrouping(),
                                        holdingGroupingLabel(l, holdingsEditorChartGrouping(grouping_)),
                                        [this] { editGrouping(); }, body_);
    const QString currency =
        displayCurrency_
            ? QString::fromStdString(*displayCurrency_)
            : l.dashboardWidgetFollowBaseCurrency() + QStringLiteral(" (") + QString::fromStdString(baseCurrency_) + ")";
    auto* currencyTile = dashboardEditorTile(rowName("display_currency"), l.dashboardWidgetCurrency(), currency, [this] {
        editHoldingsDisplayCurrency(this, displayCurrency_,
                                    [this](std::optional<std::string> code) { setDisplayCurrency(std::move(code)); });
    }, body_);
    const QString low = formatThresholdPercent(thresholds_.lowMax);
    const QString medium = formatThresholdPercent(thresholds_.mediumMax);
    const QString high = formatThresholdPercent(thresholds_.highMax);
    auto* thresholds = dashboardEditorTile(rowName("risk_thresholds"), l.dashboardHoldingsRiskThresholds(),
                                          l.dashboardHoldingsRiskThresholdSummary(low, medium, high),
                                          [this] { editThresholds(); }, body_);
    auto* viewMode = dashboardEditorTile(rowName("view_mode"), l.dashboardHoldingsDefaultViewMode(),
                                        holdingViewModeLabel(l, viewMode_), [this] { editViewMode(); }, body_);
    int chosen = 0;
    for (const auto& id : accountIds_)
        if (allAccounts_ || selectedIds_.contains(id)) ++chosen;
    auto* accounts = dashboardEditorTile(rowName("accounts"), l.dashboardAccountSelectionTitle(),
                                        l.dashboardSelectedAccounts(chosen, static_cast<int>(accountIds_.size())),
                                        [this] { editAccounts(); }, body_);
    auto* group = new WidgetTargetGroupTile(type_, std::nullopt, logicalId_,
                                            [this](const std::string& id) { setLogicalId(id); }, body_);
    group->setObjectName(rowName("target_group"));
    column_->addWidget(holdingsSettingsList({title, dashboardEditorDivider(body_), grouping, dashboardEditorDivider(body_),
                                             currencyTile, dashboardEditorDivider(body_), thresholds,
                                             dashboardEditorDivider(body_), viewMode, dashboardEditorDivider(body_),
                                             accounts, dashboardEditorDivider(body_), group},
                                            body_));
    column_->addSpacing(spacing::lg);

    column_->addWidget(new DashboardAccentPicker(
        accent_, [this](std::optional<std::string> accent) { setAccent(std::move(accent)); }, body_));
    column_->addSpacing(spacing::xl);

    auto* button = createButton(isCreating() ? l.dashboardWidgetEditorAdd() : l.commonSave(), ButtonVariant::filled,
                                isCreating() ? "add" : "check", body_);
    button->setObjectName(rowName("save"));
    connect(button, &QPushButton::clicked, this, [this] { save(); });
    column_->addWidget(button, 0, Qt::AlignLeft);

    if (!focusedName.isEmpty())
        if (auto* again = body_->findChild<QWidget*>(focusedName); again && again->focusPolicy() != Qt::NoFocus)
            again->setFocus();
}

void HoldingsChartWidgetEditorPage::setSize(DashboardWidgetSize size) {
    if (dashboardWidgetRegistry().find(type_)->supports(size)) size_ = size;
    rebuildBody();
}

void HoldingsChartWidgetEditorPage::setShowTitle(bool on) {
    showTitle_ = on;
    rebuildBody();
}

void HoldingsChartWidgetEditorPage::setGrouping(HoldingsGrouping grouping) {
    grouping_ = grouping;
    rebuildBody();
}

void HoldingsChartWidgetEditorPage::setDisplayCurrency(std::optional<std::string> code) {
    if (code && code->empty()) code.reset();
    displayCurrency_ = std::move(code);
    rebuildBody();
}

void HoldingsChartWidgetEditorPage::setRiskThresholds(const HoldingRiskThresholds& thresholds) {
    thresholds_ = thresholds;
    rebuildBody();
}

void HoldingsChartWidgetEditorPage::setViewMode(HoldingsViewMode mode) {
    viewMode_ = mode;
    rebuildBody();
}

void HoldingsChartWidgetEditorPage::setAccountScope(bool all, std::set<std::string> ids) {
    allAccounts_ = all;
    selectedIds_ = all ? std::set<std::string>{} : std::move(ids);
    rebuildBody();
}

void HoldingsChartWidgetEditorPage::setLogicalId(std::string id) {
    logicalId_ = std::move(id);
    rebuildBody();
}

void HoldingsChartWidgetEditorPage::setAccent(std::optional<std::string> accent) {
    accent_ = std::move(accent);
    rebuildBody();
}

void HoldingsChartWidgetEditorPage::editGrouping() {
    const auto& l = l10nOrEnglish(this);
    const auto chosen = showHoldingsGroupingDialog(
        this, isPnl() ? l.dashboardHoldingsGroupingHintPnl() : l.dashboardHoldingsGroupingHintDetail(),
        holdingsEditorChartGrouping(grouping_));
    whenFinished(chosen, this, [this](const QFuture<std::optional<HoldingsChartGrouping>>& done) {
        if (done.isCanceled() || done.resultCount() == 0 || !done.result()) return;
        setGrouping(*done.result() == HoldingsChartGrouping::pnl ? HoldingsGrouping::pnl : HoldingsGrouping::risk);
    });
}

void HoldingsChartWidgetEditorPage::editThresholds() {
    const auto chosen = showHoldingsRiskThresholdDialog(this, thresholds_);
    whenFinished(chosen, this, [this](const QFuture<std::optional<HoldingRiskThresholds>>& done) {
        if (done.isCanceled() || done.resultCount() == 0 || !done.result()) return;
        setRiskThresholds(*done.result());
    });
}

void HoldingsChartWidgetEditorPage::editViewMode() {
    const auto& l = l10nOrEnglish(this);
    const auto chosen = showHoldingsViewModeDialog(
        this, isPnl() ? l.dashboardHoldingsViewModeHintPnl() : l.dashboardHoldingsViewModeHintDetail(), viewMode_);
    whenFinished(chosen, this, [this](const QFuture<std::optional<HoldingsViewMode>>& done) {
        if (done.isCanceled() || done.resultCount() == 0 || !done.result()) return;
        setViewMode(*done.result());
    });
}

void HoldingsChartWidgetEditorPage::editAccounts() {
    chooseDashboardAccounts(this, allAccounts_, selectedIds_,
                            [this](bool all, std::set<std::string> ids) { setAccountScope(all, std::move(ids)); });
}

void HoldingsChartWidgetEditorPage::save() {
    if (missing_) return;
    HoldingsEditorSave request;
    request.type = type_;
    request.instanceId = instanceId_;
    request.tabId = tabId_;
    request.orientation = orientation_;
    request.size = size_;
    request.accent = accent_;
    request.dataSource = buildDataSource();
    request.draftProps = draftProps();
    request.logicalId = logicalId_;
    saveHoldingsWidgetEditor(this, request, onDraft, onClose);
}

void HoldingsChartWidgetEditorPage::close() {
    if (onClose) onClose();
}

void HoldingsChartWidgetEditorPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    ConsumerWidget::keyPressEvent(event);
}

}  // namespace qv
