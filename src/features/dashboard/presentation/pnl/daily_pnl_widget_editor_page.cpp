/*
 * Builds the editor page for the daily P&L calendar widget and turns its settings into a preview
 * or a saved widget. loadInitial() fills config_ from the stored widget or the defaults, while
 * size, account scope and accent live in the base class. The controls change that state, and
 * rebuildBody() draws the page again from it, so the widgets on screen hold no settings of their
 * own. save() then writes the settings over the stored ones.
 */
#include "features/dashboard/presentation/pnl/daily_pnl_widget_editor_page.h"

#include "core/async/continue_on.h"
#include "core/database/tables/account_records.h"
#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_accent.h"
#include "features/dashboard/presentation/dashboard_widget_editor_frame.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/holdings_editor_dialogs.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_widget_editor_page.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/ledger/account_providers.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {

namespace {

QLabel* dailyEditorLabel(const QString& text, QWidget* parent, TextStyle style, bool bold = false,
                         bool muted = false) {
    auto* label = new QLabel(text, parent);
    // Set explicitly because a QLabel otherwise guesses the format and could render text that
    // looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextStyle(label, style);
    // Bold over the kit's text style, which the style sheet sets.
    if (bold) label->setStyleSheet(QStringLiteral("font-weight: 700;"));
    if (muted) setTextColor(label, TextColor::onSurfaceVariant);
    return label;
}

}  // namespace

void DailyPnlWidgetEditorPage::loadInitial(const std::optional<DashboardWidgetInstance>& instance) {
    loadSize(initialSize(definition(), instance));
    // Props that are missing, empty or not an object count as no settings, and the kind's defaults
    // are read instead. Both cases go through fromProps(), so its rules hold for the defaults too.
    const bool hasProps = instance && instance->props.is_object() && !instance->props.empty();
    config_ = DailyPnlCalendarConfig::fromProps(hasProps ? instance->props : definition().defaultProps());
    const auto scope = resolveDailyPnlCalendarDataSource(storedDataSource(instance));
    loadAccountScope(scope.all, scope.accountIds);
}

// The body shows the accounts and, when no currency is chosen, the base currency, so changes to
// either matter to the open page.
void DailyPnlWidgetEditorPage::watchSources() { watchAccountsAndBaseCurrency(); }

DashboardWidgetInstance DailyPnlWidgetEditorPage::previewInstance() const {
    const auto instance = storedInstance();
    auto preview = draftInstance(instance);
    // The scope and props come from the draft, not from the stored widget. The props are the
    // editor's own keys, without the merge that save() does, so keys it does not know are absent
    // from the preview.
    preview.dataSource = accountScopeDataSource();
    preview.props = config_.toProps();
    return preview;
}

void DailyPnlWidgetEditorPage::rebuildBody() {
    // The controls are about to be replaced, so the focus is remembered by object name and not by
    // pointer. The names given below must therefore stay the same from one rebuild to the next.
    const QString focusedName = clearBody();
    if (showMissing(QStringLiteral("DailyPnlEditorMissing"), [](const QString& text, QWidget* parent) {
            return dailyEditorLabel(text, parent, TextStyle::bodyLarge);
        }))
        return;
    const auto& l = l10nOrEnglish(this);
    const auto& definition = this->definition();
    column()->addWidget(dailyEditorLabel(definition.title(l), body(), TextStyle::titleSmall, true));
    column()->addSpacing(spacing::sm);

    // The live preview of what would be saved.
    column()->addWidget(dashboardEditorPreviewCard(definition, previewInstance(), tabId(), orientation(), 320, 72,
                                                   QStringLiteral("DailyPnlEditorPreviewFrame"), body()));
    column()->addSpacing(spacing::lg);

    // The prefix is completed with the size, as in "daily_pnl_size_medium".
    column()->addWidget(dashboardEditorSizeSection(
        definition, size(), QStringLiteral("daily_pnl_size_"), [this](DashboardWidgetSize size) { setSize(size); },
        body()));
    column()->addSpacing(spacing::lg);

    // What the cells show: at least one of the two stays on.
    auto* amount =
        dashboardEditorChip(l.dashboardDailyPnlShowAmount(), "daily_pnl_show_amount", config_.showAmount, body());
    // The click changes config_ and the rebuild creates a new chip, so the chip's own checked
    // state is not read back.
    connect(amount, &Chip::clicked, this, [this] { toggleShowAmount(); });
    auto* percent =
        dashboardEditorChip(l.dashboardDailyPnlShowPercent(), "daily_pnl_show_percent", config_.showPercent, body());
    connect(percent, &Chip::clicked, this, [this] { toggleShowPercent(); });
    column()->addWidget(dashboardEditorChipSection(l.dashboardDailyPnlDisplayContent(), {amount, percent}, body()));
    column()->addSpacing(spacing::lg);

    // Settings list.
    auto* title = titleSwitch("daily_pnl_show_title", config_.showTitle, [this](bool on) { setShowTitle(on); });
    auto* currencyTile =
        dashboardEditorTile("daily_pnl_currency", l.dashboardWidgetCurrency(),
                            displayCurrencyText(config_.displayCurrency), [this] { editDisplayCurrency(); }, body());
    column()->addWidget(holdingsSettingsList({title, dashboardEditorDivider(body()), currencyTile,
                                              dashboardEditorDivider(body()), accountsTile("daily_pnl_accounts")},
                                             body()));
    column()->addSpacing(spacing::lg);

    addAccentPicker();

    addSaveButton(QStringLiteral("DailyPnlEditorSave"), Qt::AlignLeft);

    // Comes last because the control with the remembered name has to exist again.
    restoreFocus(focusedName);
}

void DailyPnlWidgetEditorPage::toggleShowAmount() {
    // With the amount on and the percentage off the tap is refused. With both on the amount goes
    // off, and a following tap on the percentage is refused by the mirrored rule below.
    if (!(config_.showAmount && !config_.showPercent)) config_.showAmount = !config_.showAmount;
    rebuildBody();  // a refused tap shows the chip still selected
}

void DailyPnlWidgetEditorPage::toggleShowPercent() {
    if (!(config_.showPercent && !config_.showAmount)) config_.showPercent = !config_.showPercent;
    rebuildBody();
}

void DailyPnlWidgetEditorPage::editDisplayCurrency() {
    // The choice goes through setDisplayCurrency(), the same path the tests use. An empty optional
    // means following the base currency.
    chooseDisplayCurrency(config_.displayCurrency,
                          [this](std::optional<std::string> code) { setDisplayCurrency(std::move(code)); });
}

void DailyPnlWidgetEditorPage::save() {
    if (isMissing()) return;
    // Read at the moment of saving, so the merge below starts from the widget as it is stored now
    // and not as it was when the page opened.
    const auto instance = storedInstance();
    if (!isCreating() && !instance) return;  // gone meanwhile: the page shows so
    auto draft = newDraft();
    // Merging keeps stored keys that this editor does not know. A new widget has none, so it
    // starts from an empty object.
    draft.props = config_.mergeInto(instance ? instance->props : DashboardJson::object());
    draft.dataSource = accountScopeDataSource();
    saveDraft(draft, FailureShown::saveFailure);
}

}  // namespace qv
