/*
 * Lets the user edit a monthly flow widget: its title, charts, accounts, currency and limit, with
 * a live preview. loadInitial() copies the stored or default settings into plain members, the rows
 * and dialogs change those members through setters, and draftConfig() turns them back into a
 * config for both the preview and save(). rebuildBody() builds the whole page from the members, so
 * what it shows is taken from them and not from the controls. The dialogs answer through futures,
 * and input they cannot use keeps them open with an error.
 */
#include "features/dashboard/presentation/monthly_flow_widget_editor_page.h"

#include "core/database/tables/account_records.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/dialog_answer.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/theme.h"
#include "core/widgets/write_failure.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_accent.h"
#include "features/dashboard/presentation/dashboard_widget_editor_frame.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/holdings_editor_dialogs.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/ledger/account_providers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

// Wraps, so long translations grow in height rather than widen the page.
QLabel* monthlyFlowEditorText(const QString& text, QWidget* parent, TextStyle style, TextColor color = TextColor::onSurface) {
    auto* label = plainTextLabel(text, style, color, parent);
    label->setWordWrap(true);
    return label;
}

// Title, content, then Cancel and a filled Confirm. `confirm` closes the dialog itself when the input is
// usable; Cancel, Escape and the scrim close it with nothing.
AppDialog* monthlyFlowDialog(QWidget* context, const QString& title, const QString& objectName, QWidget* content,
                             std::function<void(AppDialog*)> confirm) {
    // The content is moved into the card, so the dialog's widget tree owns it and callers must not
    // delete it. The buttons are connected after show(), which is possible because show() returns
    // the dialog without waiting for the answer.
    const AppLocalizations& l = l10nOrEnglish(context);
    auto* card = new QWidget;
    card->setObjectName(objectName + "Content");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(title, card));
    content->setParent(card);
    column->addWidget(content, 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = createButton(l.commonCancel(), ButtonVariant::text, {}, card);
    cancel->setObjectName("monthly_flow_dialog_cancel");
    QPushButton* ok = createButton(l.commonConfirm(), ButtonVariant::filled, {}, card);
    ok->setObjectName("monthly_flow_dialog_confirm");
    actions->addWidget(cancel);
    actions->addWidget(ok);
    column->addLayout(actions);
    AppDialog* dialog = AppDialog::show(context, card, {.barrierDismissible = true, .maxWidth = 420});
    dialog->setObjectName(objectName);
    dialog->setAcceptButton(ok);
    // The handlers hold a guarded pointer, so a click that arrives once the dialog is destroyed
    // does nothing.
    QPointer<AppDialog> guard(dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    // Confirm does not close anything here. The callback calls done() with a value, or leaves the
    // dialog open after showing an error.
    QObject::connect(ok, &QPushButton::clicked, dialog, [guard, confirm] {
        if (guard) confirm(guard);
    });
    return dialog;
}

// Starts hidden and empty; the caller sets the text at the moment it shows the line.
QLabel* monthlyFlowErrorLine(QWidget* parent, const char* name) {
    auto* error = monthlyFlowEditorText({}, parent, TextStyle::bodySmall, TextColor::error);
    error->setObjectName(name);
    error->hide();
    return error;
}

}  // namespace

// Text that does not parse gives nothing, and neither does a number that is zero or negative: "0"
// parses, but its sign is 0. A returned limit is therefore greater than zero, which both the
// dialog and save() rely on.
std::optional<Decimal> monthlyFlowLimitFromText(const std::string& text) {
    const auto value = tryParseDecimal(std::string_view(text));
    if (!value || value->sign() <= 0) return std::nullopt;
    return value;
}

// Expands the mode into its charts and joins their names in that order, so a mode with one chart
// gives just a name and no separator.
QString monthlyFlowChartSummary(const AppLocalizations& l, MonthlyFlowChartMode mode) {
    QStringList parts;
    for (const auto chart : monthlyFlowCharts(mode))
        parts << (chart == MonthlyFlowChart::netWorth ? l.dashboardMonthlyFlowChartNetWorth()
                                                      : l.dashboardMonthlyFlowChartLimit());
    return parts.join(QStringLiteral(" · "));
}

// The choice is collected in a working set while the dialog is open, and `current` is left
// untouched. Confirm with nothing ticked is refused, so a confirmed answer holds at least one
// chart.
QFuture<std::optional<std::vector<MonthlyFlowChart>>> showMonthlyFlowChartDialog(
    QWidget* context, const std::vector<MonthlyFlowChart>& current) {
    const AppLocalizations& l = l10nOrEnglish(context);
    auto* content = new QWidget;
    auto* column = bareColumn(content, 0);
    auto* error = monthlyFlowErrorLine(content, "monthly_flow_chart_error");
    // Shared because the check boxes and the confirm callback outlive this function. Being a set,
    // it drops duplicates and yields the charts in enum order, whatever order they were ticked in.
    auto working = std::make_shared<std::set<MonthlyFlowChart>>(current.begin(), current.end());
    const std::pair<MonthlyFlowChart, QString> rows[] = {
        {MonthlyFlowChart::netWorth, l.dashboardMonthlyFlowChartNetWorth()},
        {MonthlyFlowChart::limit, l.dashboardMonthlyFlowChartLimit()}};
    for (const auto& [chart, text] : rows) {
        auto* check = new QCheckBox(text, content);
        check->setObjectName(QStringLiteral("monthly_flow_chart_") + QString::fromUtf8(storageName(chart).data()));
        check->setMinimumHeight(40);
        check->setChecked(working->contains(chart));
        QObject::connect(check, &QCheckBox::toggled, content, [working, chart, error](bool on) {
            if (on) working->insert(chart);
            else working->erase(chart);
            // Any change withdraws the message; if the set is still empty, the next Confirm brings
            // it back.
            error->hide();
        });
        column->addWidget(check);
    }
    column->addWidget(error);
    auto* dialog = monthlyFlowDialog(context, l.dashboardMonthlyFlowCharts(), "MonthlyFlowChartDialog", content,
                                     [working, error, text = l.dashboardMonthlyFlowChartRequired()](AppDialog* d) {
                                         // Returning without done() keeps the dialog open so that
                                         // the choice can be corrected.
                                         if (working->empty()) {
                                             error->setText(text);
                                             error->show();
                                             return;
                                         }
                                         // The dialog's answer is a QVariant, so the charts travel
                                         // as a list of integers and are cast back to the enum
                                         // below. Both ends must use the same numbering.
                                         QVariantList charts;
                                         for (const auto c : *working) charts << static_cast<int>(c);
                                         d->done(charts);
                                     });
    return dialogAnswer<std::vector<MonthlyFlowChart>>(dialog, [](const QVariant& v) {
        std::vector<MonthlyFlowChart> out;
        for (const auto& c : v.toList()) out.push_back(static_cast<MonthlyFlowChart>(c.toInt()));
        return out;
    });
}

// The field is filled with the current limit and `unit` is shown as its suffix, so the currency is
// not part of the text that gets parsed.
QFuture<std::optional<Decimal>> showMonthlyFlowLimitDialog(QWidget* context, const Decimal& current,
                                                           const QString& unit) {
    const AppLocalizations& l = l10nOrEnglish(context);
    auto* field = new FormTextField(l.dashboardMonthlyFlowLimitAmount());
    field->setObjectName("monthly_flow_limit_amount");
    field->setText(QString::fromStdString(plainDecimal(current)));
    field->setSuffix(unit);
    // A hint for on-screen keyboards and input methods; it does not restrict what can be typed, so
    // the text is still checked on Confirm.
    field->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    auto* dialog = monthlyFlowDialog(context, l.dashboardMonthlyFlowLimitAmount(), "MonthlyFlowLimitDialog", field,
                                     [field, text = l.dashboardMonthlyFlowInvalidLimit()](AppDialog* d) {
                                         const auto value = monthlyFlowLimitFromText(field->text().toStdString());
                                         if (!value) {
                                             field->setErrorText(text);
                                             return;
                                         }
                                         // Passed as text rather than as a double, which could not
                                         // hold every decimal amount exactly. The answer is turned
                                         // back into a Decimal from the same text.
                                         d->done(QString::fromStdString(value->toString()));
                                     });
    // Done after the dialog is on screen, and with the old amount selected, so typing replaces it
    // at once.
    field->input()->setFocus();
    field->input()->selectAll();
    return dialogAnswer<Decimal>(dialog, [](const QVariant& v) { return Decimal(v.toString().toStdString()); });
}

// Fills the draft members once from the stored widget. Without an instance, or when its props are
// empty or not an object, the defaults of the definition are used, so the members below get their
// values by the same path in either case.
void MonthlyFlowWidgetEditorPage::loadInitial(const std::optional<DashboardWidgetInstance>& instance) {
    const auto& definition = this->definition();
    const DashboardJson props = instance && instance->props.is_object() && !instance->props.empty()
                                    ? instance->props
                                    : definition.defaultProps();
    const auto config = MonthlyFlowConfig::fromProps(props);
    showTitle_ = config.showTitle;
    // The page keeps the charts as one mode; draftConfig() expands it into a list again.
    chartMode_ = monthlyFlowChartModeFromCharts(config.charts);
    displayCurrency_ = config.displayCurrency;
    // Kept as text, in the form the limit parser accepts, and parsed again whenever a config is
    // needed.
    limitText_ = plainDecimal(config.limitAmount);
    const auto scope = resolveMonthlyFlowDataSource(storedDataSource(instance));
    // A new widget starts with all accounts. For a stored one, its data source decides between all
    // and the listed ids.
    loadAccountScope(!instance || scope.all, scope.accountIds);
}

// The one place where the members become a config, so the preview and the saved props agree.
MonthlyFlowConfig MonthlyFlowWidgetEditorPage::draftConfig() const {
    MonthlyFlowConfig config;
    config.showTitle = showTitle_;
    config.charts = monthlyFlowCharts(chartMode_);
    // The fallback lets the preview be drawn even if the text holds no usable limit. save() checks
    // the text first, so the fallback is not what gets stored.
    config.limitAmount = monthlyFlowLimitFromText(limitText_).value_or(Decimal(250000));
    config.displayCurrency = displayCurrency_;
    return config;
}

void MonthlyFlowWidgetEditorPage::watchSources() { watchAccountsAndBaseCurrency(); }

// Discards the old widgets and builds new ones from the members. Pointers to rows or labels must
// not be kept across a call.
void MonthlyFlowWidgetEditorPage::rebuildBody() {
    clearBody();
    // When the widget being edited is missing, the notice is all the page shows: there is no
    // preview, no settings and no save button.
    if (showMissing(QStringLiteral("MonthlyFlowEditorMissing"), [](const QString& text, QWidget* parent) {
            return monthlyFlowEditorText(text, parent, TextStyle::bodyLarge);
        }))
        return;
    const auto& l = l10nOrEnglish(this);
    const auto& definition = this->definition();
    const auto config = draftConfig();
    auto* heading = monthlyFlowEditorText(l.dashboardMonthlyFlowWidgetTitle(), body(), TextStyle::titleSmall);
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    column()->addWidget(heading);
    column()->addSpacing(8);

    // The live preview of what would be saved.
    const auto instance = storedInstance();
    // Works on a draft copy with the unsaved scope and props laid over it, so a change is visible
    // before anything is written.
    auto preview = draftInstance(instance);
    preview.dataSource = accountScopeDataSource();
    preview.props = config.toProps();
    column()->addWidget(dashboardEditorPreviewFrame(definition, preview, tabId(), orientation(), 320, 100,
                                                    QStringLiteral("MonthlyFlowEditorPreviewFrame"), body()));
    column()->addSpacing(12);
    column()->addWidget(monthlyFlowEditorText(l.dashboardMonthlyFlowWidgetDescription(), body(), TextStyle::bodySmall,
                                              TextColor::onSurfaceVariant));
    column()->addSpacing(16);

    // The settings, one row each.
    auto* list = new AppCard(QMargins(0, 4, 0, 4), body());
    list->setObjectName("MonthlyFlowEditorSettings");
    auto* titleRow = new SwitchRow(l.dashboardMonthlyFlowTitleSetting(),
                                   showTitle_ ? l.dashboardMonthlyFlowShown() : l.dashboardMonthlyFlowHidden(),
                                   showTitle_, list);
    titleRow->setObjectName("monthly_flow_show_title");
    if (titleRow->layout()) titleRow->layout()->setContentsMargins(16, 10, 12, 10);
    titleRow->setAccessibleName(l.dashboardMonthlyFlowTitleSetting());
    connect(titleRow, &SwitchRow::toggled, this, [this](bool on) {
        // Queued so that the setter runs after the row's signal has returned. A rebuild deletes
        // the row, which must not happen while it is still emitting. With this page as the
        // context, the call is dropped if the page goes first.
        QMetaObject::invokeMethod(this, [this, on] { setShowTitle(on); }, Qt::QueuedConnection);
    });
    list->addWidget(titleRow);
    // A widget without a currency of its own follows the base currency, so with no choice and a
    // base of USD the limit row starts with "USD".
    const QString unit = QString::fromStdString(displayCurrency_.value_or(baseCurrency()));
    // The four rows differ in name, texts and the method they open, so a table describes them and
    // the loop below builds them alike. A further setting needs one more entry here.
    const struct {
        const char* name;
        QString title;
        QString subtitle;
        void (MonthlyFlowWidgetEditorPage::*open)();
    } rows[] = {
        {"monthly_flow_chart_tile", l.dashboardMonthlyFlowCharts(), monthlyFlowChartSummary(l, chartMode_),
         &MonthlyFlowWidgetEditorPage::editCharts},
        {"monthly_flow_accounts_tile", l.dashboardMonthlyFlowDataSource(),
         l.dashboardMonthlyFlowSelectedAccounts(chosenAccountCount(), static_cast<qint64>(accountIds().size())),
         &MonthlyFlowWidgetEditorPage::editAccounts},
        {"monthly_flow_currency_tile", l.dashboardMonthlyFlowCurrency(),
         displayCurrencyText(displayCurrency_, l.dashboardMonthlyFlowFollowBaseCurrency()),
         &MonthlyFlowWidgetEditorPage::editDisplayCurrency},
        {"monthly_flow_limit_tile", l.dashboardMonthlyFlowLimitAmount(),
         unit + u' ' + QString::fromStdString(plainDecimal(config.limitAmount)), &MonthlyFlowWidgetEditorPage::editLimit},
    };
    for (const auto& r : rows) {
        list->addWidget(dashboardEditorDivider(list));
        auto* row = new ListRow(list);
        row->setObjectName(r.name);
        row->setTitle(r.title);
        row->setSubtitle(r.subtitle);
        // The row's texts are repeated for screen readers, with the current value as the
        // description.
        row->setAccessibleName(r.title);
        row->setAccessibleDescription(r.subtitle);
        row->setClickable(true);
        auto* chevron = new IconLabel(QStringLiteral("chevron_right"), 20, row);
        chevron->setColor(Theme::of(this).colors.onSurfaceVariant);
        row->setTrailing(chevron);
        // The member pointer is copied into the handler, because the table is gone by the time a
        // row is clicked.
        connect(row, &ListRow::clicked, this, [this, open = r.open] { (this->*open)(); });
        list->addWidget(row);
    }
    column()->addWidget(list);

    column()->addSpacing(16);
    // The accent picker and the save button come from shared editor code and are added last, so
    // they stay beneath the settings.
    addAccentPicker();
    addSaveButton(QStringLiteral("MonthlyFlowEditorSave"));
}

// The dialog works on a copy of the charts, and the member changes when an answer arrives; closing
// the dialog without one leaves the mode as it was.
void MonthlyFlowWidgetEditorPage::editCharts() {
    whenChosen(
        showMonthlyFlowChartDialog(this, monthlyFlowCharts(chartMode_)),
        [this](const std::vector<MonthlyFlowChart>& charts) { setChartMode(monthlyFlowChartModeFromCharts(charts)); });
}

// An empty code is a valid answer here and means that the widget follows the base currency.
void MonthlyFlowWidgetEditorPage::editDisplayCurrency() {
    chooseDisplayCurrency(displayCurrency_,
                          [this](std::optional<std::string> code) { setDisplayCurrency(std::move(code)); });
}

// Starts from the draft's limit, so the dialog opens with the same amount that the row shows,
// including the fallback.
void MonthlyFlowWidgetEditorPage::editLimit() {
    const QString unit = QString::fromStdString(displayCurrency_.value_or(baseCurrency()));
    // The answer is already known to be greater than zero. It is stored in plain form, so it can
    // be parsed again for the preview and for saving.
    whenChosen(showMonthlyFlowLimitDialog(this, draftConfig().limitAmount, unit),
               [this](const Decimal& limit) { setLimitText(plainDecimal(limit)); });
}

// Checks come first and leave without writing anything; the draft is put together once they have
// passed.
void MonthlyFlowWidgetEditorPage::save() {
    if (isMissing()) return;
    // Checked again at this point because draftConfig() would silently replace an unusable limit
    // with its fallback.
    if (!monthlyFlowLimitFromText(limitText_)) {
        AppSnackbar::show(this, l10nOrEnglish(this).dashboardMonthlyFlowInvalidLimit(), true);
        return;
    }
    // Read at the time of saving, not when the page was opened, so the props are laid over what is
    // stored now. A new widget has no instance yet, which is why isCreating() is asked as well.
    const auto instance = storedInstance();
    if (!isCreating() && !instance) return;  // gone meanwhile: the page shows so
    auto draft = newDraft();  // always small
    // The stored props are passed along with the new ones, so the draft is derived from both
    // rather than from this page's settings alone.
    draft.props = propsOverStored(instance, draftConfig().toProps());
    // The account scope is saved as the data source, apart from the props; loadInitial() reads it
    // back from there.
    draft.dataSource = accountScopeDataSource();
    saveDraft(draft, FailureShown::writeFailure);
}

}  // namespace qv
