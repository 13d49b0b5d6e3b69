/*
 * Builds the modal dialogs that edit the holdings widgets' settings: which accounts count, the
 * risk limits, the display currency, the view mode and the grouping. Each dialog takes its frame
 * from editorDialogFrame, fills the body, and passes it to openEditorDialog, which adds the
 * buttons and returns a future. On Save a `save` callback packs the choice into a QVariant and a
 * `convert` callback unpacks it to the typed answer, so the two must agree on the packing. The
 * account and currency dialogs keep the running choice in a shared_ptr that outlives the opening
 * call. The choose functions wait on the future and pass only a saved answer to their callback.
 */
#include "features/dashboard/presentation/holdings_editor_dialogs.h"

#include "core/async/async_value.h"
#include "core/async/continue_on.h"
#include "core/database/tables/account_records.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/dialog_answer.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/theme.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "portfolio/ledger/account_providers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace qv {

// ---- the account dialog's rules ----

int DashboardAccountSelectionState::selectedCount(const std::vector<std::string>& loadedIds) const {
    // With the flag set, ids_ is not consulted, so the count is whatever is loaded at the moment,
    // and 0 while nothing is loaded.
    if (all_) return static_cast<int>(loadedIds.size());
    return static_cast<int>(std::count_if(loadedIds.begin(), loadedIds.end(), [&](const auto& id) { return ids_.contains(id); }));
}

// Checked comes from the flag alone, not from the count. With the flag off and ids {a} against
// loaded {a, b} the count is 1, so the row is mixed; ids {x} against the same list count 0, so it
// is unchecked.
std::optional<bool> DashboardAccountSelectionState::selectAllState(const std::vector<std::string>& loadedIds) const {
    if (all_) return true;
    if (selectedCount(loadedIds) > 0) return std::nullopt;
    return false;
}

// The new state follows from the state before the tap, so it must be read before all_ and ids_
// change. Clearing ids_ also drops ids of accounts that are not in the loaded list.
void DashboardAccountSelectionState::tapSelectAll(const std::vector<std::string>& loadedIds) {
    const auto state = selectAllState(loadedIds);
    all_ = state.has_value() && !*state;  // unchecked → everything; checked or mixed → nothing
    ids_.clear();
}

void DashboardAccountSelectionState::toggleAccount(const std::string& id, bool checked,
                                                   const std::vector<std::string>& loadedIds) {
    // With a, b and c loaded and the flag on, unticking b expands the flag into {a, b, c}, erases
    // b and leaves {a, c} with the flag off. Ticking b again makes the set cover the list, so the
    // flag returns and ids_ is emptied.
    const std::set<std::string> allIds(loadedIds.begin(), loadedIds.end());
    std::set<std::string> next = all_ ? allIds : ids_;
    if (checked) {
        next.insert(id);
    } else {
        next.erase(id);
    }
    // all_of is true on an empty range, so without the emptiness test a toggle with nothing loaded
    // would turn into "all accounts". Ids in `next` that are not loaded do not affect the outcome,
    // and they stay in ids_ as long as the flag is off.
    const bool every = !allIds.empty() && std::all_of(allIds.begin(), allIds.end(), [&](const auto& a) { return next.contains(a); });
    all_ = every;
    ids_ = every ? std::set<std::string>() : std::move(next);
}

// Ids are returned as held, including those of accounts that are not loaded; only the displayed
// count leaves them out.
DashboardAccountSelection DashboardAccountSelectionState::result() const {
    if (all_) return {true, {}};
    return {false, std::vector<std::string>(ids_.begin(), ids_.end())};  // a std::set is already sorted
}

// Turns percent text into a fraction: "12.5" gives 0.125 and "1,250" gives 12.5. Text that does
// not read as a decimal gives none, which callers use both to refuse a Save and to show a dash in
// the labels.
std::optional<double> parseThresholdField(const QString& text) {
    // Every comma goes, wherever it stands: "12,5" is 125, never 12.5.
    const std::string plain = QString(text).remove(u',').toStdString();
    // The view points into `plain`, so that string has to be a named local that lives through the
    // call.
    const auto value = tryParseDecimal(std::string_view(plain));
    if (!value) return std::nullopt;
    return value->toDouble() / 100;
}

std::optional<HoldingRiskThresholds> thresholdsFromFields(const QString& low, const QString& medium,
                                                         const QString& high) {
    const auto l = parseThresholdField(low), m = parseThresholdField(medium), h = parseThresholdField(high);
    // The three presence tests come first because the comparisons dereference the optionals.
    // Comparisons are strict: 5, 15, 30 passes as 0.05 < 0.15 < 0.30, while 5, 5, 30 or a low of 0
    // fails. There is no upper limit on the high value.
    if (!l || !m || !h || !(*l > 0 && *l < *m && *m < *h)) return std::nullopt;
    return HoldingRiskThresholds{*l, *m, *h};
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its order is the order of the rows in the currency dialog.
const std::vector<QString>& holdingsDisplayCurrencies() {
    static const std::vector<QString> codes{"USD", "HKD", "CNY", "EUR", "GBP", "JPY",
                                            "TWD", "KRW", "SGD", "AUD", "CAD"};
    return codes;
}

namespace {

// Prefers the size of the window that holds `context`, so dialogs fit a small window on a large
// screen. A null context falls back to the primary screen's usable area, and then to a fixed size
// when there is no screen.
QSize editorScreenSize(QWidget* context) {
    if (QWidget* window = context ? context->window() : nullptr) return window->size();
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableSize();
    return {1280, 820};
}

QLabel* editorDialogText(const QString& text, QWidget* parent, TextStyle style, TextColor color) {
    auto* label = plainTextLabel(text, style, color, parent);
    label->setWordWrap(true);
    return label;
}

// The frame every dialog here shares: title, content, Cancel and a filled Save. `save` returns the
// value to close with (invalid: close with nothing), or none to stay open.
struct EditorDialogParts {
    // Top widget of the dialog. It starts without a parent and is handed to AppDialog::show in
    // openEditorDialog.
    QWidget* content = nullptr;
    // Layout nested in the content's column below the title; callers add their own widgets here
    // before the button row goes in.
    QVBoxLayout* body = nullptr;
};

// Leaves the column open at its end: openEditorDialog appends the buttons there, so they land
// below the body whatever the caller has put in it.
EditorDialogParts editorDialogFrame(const QString& title, const QString& objectName) {
    EditorDialogParts parts;
    parts.content = new QWidget;
    parts.content->setObjectName(objectName + "Content");
    auto* column = new QVBoxLayout(parts.content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(title, parts.content));
    parts.body = new QVBoxLayout;
    parts.body->setSpacing(0);
    // The stretch gives spare height to the body, keeping the title and the later button row at
    // their natural size.
    column->addLayout(parts.body, 1);
    return parts;
}

// `save` runs on each press of Save and can refuse by returning none, which leaves the dialog open
// for another try. `convert` turns the QVariant the dialog closed with into T. Both are held
// beyond this call, so whatever they capture must live as long as the dialog: use child widgets of
// the content or shared state, not references to the caller's locals.
template <class T>
QFuture<std::optional<T>> openEditorDialog(QWidget* context, EditorDialogParts parts, const QString& objectName,
                                           int maxWidth, std::function<std::optional<QVariant>()> save,
                                           std::function<T(const QVariant&)> convert) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, parts.content);
    cancel->setObjectName("editorDialogCancel");
    QPushButton* ok = createButton(l10n.widgetTargetsSave(), ButtonVariant::filled, {}, parts.content);
    ok->setObjectName("editorDialogSave");
    actions->addWidget(cancel);
    actions->addWidget(ok);
    // The cast relies on editorDialogFrame having given the content a QVBoxLayout; parts made in
    // another way would break it.
    static_cast<QVBoxLayout*>(parts.content->layout())->addLayout(actions);

    AppDialog* dialog = AppDialog::show(context, parts.content, {.barrierDismissible = true, .maxWidth = maxWidth});
    dialog->setObjectName(objectName);
    dialog->setAcceptButton(ok);
    // The click handlers reach the dialog through a QPointer, which turns null once the dialog is
    // destroyed, so a late click does nothing.
    QPointer<AppDialog> guard(dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    QObject::connect(ok, &QPushButton::clicked, dialog, [guard, save] {
        if (!guard) return;
        // The condition tests the optional, not the QVariant inside it. An invalid QVariant
        // therefore still closes the dialog, while none keeps it open.
        if (const auto value = save()) guard->done(*value);
    });
    return dialogAnswer<T>(dialog, convert);
}

// The subtitle shares the button's own text after a line break, so a click on either line selects
// the row. The taller minimum height makes room for that second line.
QRadioButton* editorRadioRow(const QString& title, const QString& subtitle, QWidget* parent) {
    auto* radio = new QRadioButton(subtitle.isEmpty() ? title : title + u'\n' + subtitle, parent);
    radio->setMinimumHeight(subtitle.isEmpty() ? 40 : 52);
    return radio;
}

// The account rows follow allAccountsProvider while the dialog is open, keeping the choice.
class AccountSelectionList : public ConsumerWidget {
public:
    // Creates the parts that stay for the dialog's whole life: count line, frame and scroll area.
    // The rows themselves, and the colours and texts that depend on theme and language, are left
    // to build().
    AccountSelectionList(std::shared_ptr<DashboardAccountSelectionState> state, QWidget* parent)
        : ConsumerWidget(parent), state_(std::move(state)) {
        auto* column = bareColumn(this, spacing::sm);
        count_ = editorDialogText({}, this, TextStyle::labelLarge, TextColor::onSurfaceVariant);
        count_->setObjectName("accountSelectionCount");
        column->addWidget(count_);
        auto* frame = new QFrame(this);
        frame_ = frame;
        frame->setObjectName("accountSelectionList");
        frame->setAttribute(Qt::WA_StyledBackground);
        auto* frameColumn = new QVBoxLayout(frame);
        // The side margins of 1 keep the scroll area from covering the frame's 1px border.
        frameColumn->setContentsMargins(1, spacing::xs, 1, spacing::xs);
        auto* scroll = new QScrollArea(frame);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Has no parent yet; scroll->setWidget below takes ownership of it.
        rows_ = new QWidget;
        // Neither the rows widget nor the viewport fills its background, so the frame's colour set
        // in build() shows through.
        rows_->setAutoFillBackground(false);
        scroll->viewport()->setAutoFillBackground(false);
        rowsLayout_ = new QVBoxLayout(rows_);
        rowsLayout_->setContentsMargins(spacing::md, 0, spacing::md, 0);
        rowsLayout_->setSpacing(0);
        scroll->setWidget(rows_);
        frameColumn->addWidget(scroll);
        column->addWidget(frame, 1);
    }

protected:
    // Runs again when the watched provider changes and after a click on a row. It discards the
    // rows and makes them anew from state_, so the check marks, the count and the select-all row
    // cannot drift apart.
    void build() override {
        const auto accounts = watch(allAccountsProvider);
        const Theme& theme = Theme::of(this);
        frame_->setStyleSheet(QStringLiteral("QFrame#accountSelectionList { background: %1; border: 1px solid %2; "
                                             "border-radius: 16px; }")
                                  .arg(cssColor(theme.background), cssColor(theme.colors.outlineVariant)));
        // Refilled on each run, and left empty on an error or while no value has arrived. The
        // count then shows 0 of 0, but state_ is untouched, so the choice survives a failed load.
        loaded_.clear();
        // These pointers refer to records inside `accounts`, a local of this run, so they must not
        // be kept in a member or captured by a handler.
        std::vector<const AccountRecord*> list;
        if (const auto* value = accounts.valueOrNull(); value && !accounts.hasError()) {
            for (const auto& a : *value) {
                loaded_.push_back(a.id);
                list.push_back(&a);
            }
        }
        const AppLocalizations& l10n = l10nOrEnglish(this);
        count_->setText(l10n.dashboardMonthlyFlowSelectedAccounts(state_->selectedCount(loaded_),
                                                                  static_cast<qint64>(loaded_.size())));
        // takeAt returns null once the layout is empty, which ends the loop. Deleting a layout
        // item does not delete its widget, so both are deleted; for the trailing stretch widget()
        // is null and the first delete does nothing.
        while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        auto* selectAll = new QCheckBox(l10n.dashboardMonthlyFlowSelectAll(), rows_);
        selectAll->setObjectName("accountSelectAll");
        selectAll->setTristate(true);
        const auto tri = state_->selectAllState(loaded_);
        // A missing value means mixed, so it has to be tested before `*tri` is read.
        selectAll->setCheckState(!tri ? Qt::PartiallyChecked : (*tri ? Qt::Checked : Qt::Unchecked));
        selectAll->setMinimumHeight(40);
        // `clicked` fires for user clicks and not for setCheckState. The state the tristate box
        // moves to by itself is ignored: tapSelectAll decides, and the rebuild shows the result.
        connect(selectAll, &QCheckBox::clicked, this, [this] {
            state_->tapSelectAll(loaded_);
            // build() deletes the check box whose signal is still being delivered, so the rebuild
            // is queued to run after the handler has returned. With `this` as the context, the
            // call is dropped if the list is destroyed first.
            QMetaObject::invokeMethod(this, [this] { build(); }, Qt::QueuedConnection);
        });
        rowsLayout_->addWidget(selectAll);
        // Shown only while there is no value yet. A reload that still has the earlier value goes
        // on to the branches below, so the rows do not vanish during a refresh.
        if (accounts.isLoading() && !accounts.hasValue()) {
            auto* bar = new QProgressBar(rows_);
            // An equal minimum and maximum of 0 puts the bar in its busy mode, without a
            // percentage.
            bar->setRange(0, 0);
            bar->setFixedHeight(2);
            bar->setTextVisible(false);
            rowsLayout_->addWidget(bar);
        } else if (accounts.hasError()) {
            // Errors are tested before the empty list because an error leaves `list` empty too; in
            // the other order a failed load would read as "no accounts".
            auto* row = new QWidget(rows_);
            auto* h = bareRow(row);
            auto* icon = new QLabel(row);
            icon->setPixmap(material_icons::icon("error_outline", Theme::of(this).colors.error).pixmap(20, 20));
            h->addWidget(icon);
            h->addWidget(editorDialogText(l10n.dashboardMonthlyFlowAccountsLoadFailed(), row, TextStyle::bodyMedium,
                                          TextColor::onSurface),
                         1);
            QToolButton* retry = createIconButton("refresh", l10n.commonRetry(), row);
            // Retry only invalidates the provider. The rows change through the watch at the top of
            // build(), not from this handler.
            connect(retry, &QToolButton::clicked, this, [this] { container().invalidate(allAccountsProvider); });
            h->addWidget(retry);
            rowsLayout_->addWidget(row);
        } else if (list.empty()) {
            rowsLayout_->addWidget(
                editorDialogText(l10n.dashboardMonthlyFlowNoAccounts(), rows_, TextStyle::bodyMedium, TextColor::onSurfaceVariant));
        } else {
            for (const AccountRecord* account : list) {
                auto* line = new QFrame(rows_);
                line->setFixedHeight(1);
                line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(Theme::of(this).colors.outlineVariant)));
                rowsLayout_->addWidget(line);
                QString subtitle = QString::fromStdString(account->currency);
                if (account->isArchived) subtitle += QStringLiteral(" · ") + l10n.dashboardAccountSelectionArchived();
                auto* check = new QCheckBox(QString::fromStdString(account->name) + u'\n' + subtitle, rows_);
                check->setObjectName("accountSelectionRow");
                // The rows share one object name, so the property is what tells them apart from
                // outside.
                check->setProperty("accountId", QString::fromStdString(account->id));
                check->setMinimumHeight(48);
                // Set before the connection below, because `toggled` also fires for changes made
                // in code; otherwise filling the rows would itself call toggleAccount.
                check->setChecked(state_->isChecked(account->id));
                // The handler runs after this build has ended and `account` is no longer usable,
                // so it captures a copy of the id.
                const std::string id = account->id;
                connect(check, &QCheckBox::toggled, this, [this, id](bool on) {
                    // loaded_ is read when the click comes, so the "every account ticked" rule is
                    // judged against the list from the latest build.
                    state_->toggleAccount(id, on, loaded_);
                    QMetaObject::invokeMethod(this, [this] { build(); }, Qt::QueuedConnection);
                });
                rowsLayout_->addWidget(check);
            }
        }
        // Pushes the rows to the top when they do not fill the area. The clearing loop removes
        // this stretch too, so each build adds it again.
        rowsLayout_->addStretch(1);
    }

private:
    // Shared with the Save path of showDashboardAccountSelectionDialog, which reads the final
    // choice from it.
    std::shared_ptr<DashboardAccountSelectionState> state_;
    // Ids shown by the latest build, in provider order; the click handlers pass them to the
    // selection rules.
    std::vector<std::string> loaded_;
    QLabel* count_ = nullptr;
    QFrame* frame_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
};

// The button ids carry the answer: 0 stands for `first` and 1 for `second`, so picking the second
// row saves QVariant(1), which converts back to `second`. With no `current` neither row starts
// checked.
template <class E>
QFuture<std::optional<E>> showTwoChoiceDialog(QWidget* context, const QString& title, const QString& hint,
                                              std::optional<E> current, E first, const QString& firstTitle,
                                              E second, const QString& secondTitle, const QString& objectName) {
    EditorDialogParts parts = editorDialogFrame(title, objectName);
    parts.body->addWidget(editorDialogText(hint, parts.content, TextStyle::bodySmall, TextColor::onSurfaceVariant));
    parts.body->addSpacing(spacing::sm);
    // The group is owned by the content, so the pointer captured by the save callback is valid
    // while the dialog's content exists.
    auto* group = new QButtonGroup(parts.content);
    auto* a = editorRadioRow(firstTitle, {}, parts.content);
    auto* b = editorRadioRow(secondTitle, {}, parts.content);
    a->setObjectName("choiceFirst");
    b->setObjectName("choiceSecond");
    group->addButton(a, 0);
    group->addButton(b, 1);
    if (current) (*current == first ? a : b)->setChecked(true);
    parts.body->addWidget(a);
    parts.body->addWidget(b);
    return openEditorDialog<E>(
        context, parts, objectName, 360,
        [group]() -> std::optional<QVariant> {
            // checkedId() is -1 when nothing is picked. Save then closes with an invalid QVariant,
            // giving the caller no answer rather than a default choice.
            return group->checkedId() < 0 ? QVariant() : QVariant(group->checkedId());
        },
        [first, second](const QVariant& v) { return v.toInt() == 0 ? first : second; });
}

}  // namespace

QFuture<std::optional<DashboardAccountSelection>> showDashboardAccountSelectionDialog(
    QWidget* context, bool all, const std::set<std::string>& selectedIds) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    EditorDialogParts parts = editorDialogFrame(l10n.exportDatasetAccounts(), "AccountSelectionDialog");
    // One state object is held by both the list and the convert callback, so ticks made while the
    // dialog is open are in the result without being copied out of the widgets.
    auto state = std::make_shared<DashboardAccountSelectionState>(all, selectedIds);
    auto* list = new AccountSelectionList(state, parts.content);
    // The fixed size keeps the dialog steady when a rebuild changes the number of rows; longer
    // lists scroll.
    list->setFixedSize(380, 420);
    parts.body->addWidget(list);
    auto future = openEditorDialog<DashboardAccountSelection>(
        context, parts, "AccountSelectionDialog", 440, []() -> std::optional<QVariant> { return QVariant(true); },
        [state](const QVariant&) { return state->result(); });
    // Comes after openEditorDialog, when the list already sits inside the shown dialog, and fills
    // the rows before the function returns.
    list->ensureBuilt();
    return future;
}

QFuture<std::optional<HoldingRiskThresholds>> showHoldingsRiskThresholdDialog(QWidget* context,
                                                                              const HoldingRiskThresholds& current) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    EditorDialogParts parts = editorDialogFrame(l10n.dashboardHoldingsRiskThresholds(), "RiskThresholdDialog");
    parts.body->addWidget(editorDialogText(l10n.dashboardHoldingsRiskThresholdHint(), parts.content, TextStyle::bodySmall,
                                           TextColor::onSurfaceVariant));
    parts.body->addSpacing(spacing::md);
    // The lambdas below capture this array by copy. They hold the three pointers, not the local
    // array, and the fields belong to the content.
    FormTextField* fields[3];
    const double bounds[3] = {current.lowMax, current.mediumMax, current.highMax};
    const char* names[3] = {"riskLow", "riskMedium", "riskHigh"};
    for (int i = 0; i < 3; ++i) {
        fields[i] = new FormTextField({}, parts.content);
        fields[i]->setObjectName(names[i]);
        fields[i]->setSuffix("%");
        fields[i]->setText(thresholdPercentNumber(bounds[i]));
        fields[i]->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        if (i > 0) parts.body->addSpacing(spacing::sm);
        parts.body->addWidget(fields[i]);
    }
    parts.body->addSpacing(spacing::sm);
    QLabel* extreme = editorDialogText({}, parts.content, TextStyle::labelMedium, TextColor::onSurfaceVariant);
    extreme->setObjectName("riskExtremeLine");
    parts.body->addWidget(extreme);
    QLabel* error = editorDialogText(l10n.dashboardHoldingsRiskThresholdInvalid(), parts.content, TextStyle::bodySmall,
                                     TextColor::error);
    error->setObjectName("riskThresholdError");
    // Stays hidden until a Save is refused, and any later edit hides it again.
    error->hide();
    parts.body->addSpacing(spacing::sm);
    parts.body->addWidget(error);

    // Each field's lower limit is the text of the field before it, so one edit can change two
    // labels. With 5, 15 and 30 the ranges run from 0 to 5, 5 to 15 and 15 to 30 percent, and the
    // last line starts at 30. A field that does not parse shows a dash. The order of the values is
    // not checked here, only on Save.
    const auto relabel = [fields, extreme, context] {
        const AppLocalizations& l = l10nOrEnglish(context);
        QString shown[3];
        for (int i = 0; i < 3; ++i) {
            const auto v = parseThresholdField(fields[i]->text());
            shown[i] = v ? formatThresholdPercent(*v) : QStringLiteral("\u2014");
        }
        const QString zero = QStringLiteral("0%");
        fields[0]->setLabel(l.dashboardHoldingsRiskThresholdLowMax() + QStringLiteral(" · ") +
                            l.dashboardHoldingsRiskThresholdRange(QStringView(zero), QStringView(shown[0])));
        fields[1]->setLabel(l.dashboardHoldingsRiskThresholdMediumMax() + QStringLiteral(" · ") +
                            l.dashboardHoldingsRiskThresholdRange(QStringView(shown[0]), QStringView(shown[1])));
        fields[2]->setLabel(l.dashboardHoldingsRiskThresholdHighMax() + QStringLiteral(" · ") +
                            l.dashboardHoldingsRiskThresholdRange(QStringView(shown[1]), QStringView(shown[2])));
        extreme->setText(l.dashboardHoldingsRiskExtreme() + u' ' +
                         l.dashboardHoldingsRiskThresholdAtLeast(QStringView(shown[2])));
    };
    // The fields were created with empty labels and filled before textChanged was connected, so
    // the first labels need this direct call.
    relabel();
    for (int i = 0; i < 3; ++i) {
        QObject::connect(fields[i]->input(), &QLineEdit::textChanged, parts.content, [relabel, error] {
            error->hide();
            relabel();
        });
    }
    // Submitting the low field moves focus to the medium one, and submitting that moves it to the
    // high one.
    QObject::connect(fields[0], &FormTextField::submitted, fields[1]->input(), [f = fields[1]] { f->input()->setFocus(); });
    QObject::connect(fields[1], &FormTextField::submitted, fields[2]->input(), [f = fields[2]] { f->input()->setFocus(); });

    // A window 1000 wide gives 920, cut to 360; one 300 wide gives 220; very narrow ones stop at
    // 200. The frame's left and right margins are added below, so this is the width left for the
    // fields.
    const int width = std::clamp(editorScreenSize(context).width() - 80, 200, 360);
    auto future = openEditorDialog<HoldingRiskThresholds>(
        context, parts, "RiskThresholdDialog", width + 2 * spacing::xl,
        [fields, error]() -> std::optional<QVariant> {
            const auto t = thresholdsFromFields(fields[0]->text(), fields[1]->text(), fields[2]->text());
            if (!t) {
                // Returning none leaves the dialog open with the typed texts intact, so the user
                // can correct them.
                error->show();
                return std::nullopt;
            }
            // The order low, medium, high is a contract with the convert callback below, which
            // reads the list by index.
            return QVariant(QVariantList{t->lowMax, t->mediumMax, t->highMax});
        },
        [](const QVariant& v) {
            const auto list = v.toList();
            return HoldingRiskThresholds{list[0].toDouble(), list[1].toDouble(), list[2].toDouble()};
        });
    fields[0]->input()->setFocus(Qt::OtherFocusReason);
    return future;
}

QFuture<std::optional<QString>> showHoldingsDisplayCurrencyDialog(const QString& baseCurrency, QWidget* context,
                                                                  const std::optional<QString>& current) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    EditorDialogParts parts = editorDialogFrame(l10n.widgetTargetsCurrency(), "DisplayCurrencyDialog");
    const QSize screen = editorScreenSize(context);
    auto* scroll = new QScrollArea(parts.content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Sized from the window within limits: a height of 820 gives 600, cut to 420; 500 gives 280;
    // 400 gives 180, raised to 220. Rows beyond that scroll.
    scroll->setFixedSize(std::clamp(screen.width() - 96, 200, 320), std::clamp(screen.height() - 220, 220, 420));
    auto* rows = new QWidget;
    auto* column = bareColumn(rows, 0);
    auto* group = new QButtonGroup(parts.content);
    // The index in this vector is also the button id. Entry 0 is the empty text for following the
    // base currency, so the listed codes start at id 1.
    std::vector<QString> values{QString()};
    for (const QString& code : holdingsDisplayCurrencies()) values.push_back(code);
    // No current value and an empty one both select the first row. A code that is not in the list
    // checks no row but stays in `state`, so Save without a click returns it unchanged.
    const QString selected = current.value_or(QString());
    auto state = std::make_shared<QString>(selected);
    for (int i = 0; i < int(values.size()); ++i) {
        auto* radio = i == 0 ? editorRadioRow(l10n.dashboardDataOverviewFollowBaseCurrency(), baseCurrency, rows)
                             : editorRadioRow(values[i], {}, rows);
        radio->setObjectName(i == 0 ? QStringLiteral("currencyFollowBase") : QStringLiteral("currency_") + values[i]);
        group->addButton(radio, i);
        if (values[i] == selected) radio->setChecked(true);
        column->addWidget(radio);
    }
    column->addStretch(1);
    scroll->setWidget(rows);
    parts.body->addWidget(scroll);
    // `idClicked` reports user clicks only, so the initial setChecked calls do not touch the
    // state. The vector is captured by copy because the handler outlives this function.
    QObject::connect(group, &QButtonGroup::idClicked, parts.content,
                     [state, values](int id) { *state = values[static_cast<size_t>(id)]; });
    return openEditorDialog<QString>(
        context, parts, "DisplayCurrencyDialog", 400, [state]() -> std::optional<QVariant> { return QVariant(*state); },
        [](const QVariant& v) { return v.toString(); });
}

void chooseHoldingsDisplayCurrency(QWidget* context, const QString& baseCurrency,
                                   const std::optional<std::string>& current,
                                   std::function<void(std::optional<std::string>)> apply) {
    std::optional<QString> shown;
    if (current) shown = QString::fromStdString(*current);
    const auto chosen = showHoldingsDisplayCurrencyDialog(baseCurrency, context, shown);
    whenFinished(chosen, context, [apply = std::move(apply)](const QFuture<std::optional<QString>>& done) {
        // result() needs a stored result, so a cancelled or empty future is ruled out first. After
        // that, a missing value means the dialog was closed without Save.
        if (done.isCanceled() || done.resultCount() == 0) return;
        const auto value = done.result();
        if (!value) return;
        const QString code = value->trimmed();
        // Translates the dialog's empty text into none, the form `apply` expects for the base
        // currency. `apply` is thus called with none for that choice, and not called at all on
        // Cancel.
        apply(code.isEmpty() ? std::nullopt : std::optional<std::string>(code.toStdString()));
    });
}

void chooseDashboardAccounts(QWidget* context, bool all, const std::set<std::string>& selectedIds,
                             std::function<void(bool, std::set<std::string>)> apply) {
    const auto chosen = showDashboardAccountSelectionDialog(context, all, selectedIds);
    whenFinished(chosen, context,
                 [apply = std::move(apply)](const QFuture<std::optional<DashboardAccountSelection>>& done) {
                     if (done.isCanceled() || done.resultCount() == 0) return;
                     const auto value = done.result();
                     if (!value) return;
                     // When all accounts are chosen the id list is empty, so `apply` gets true
                     // with an empty set and must look at the flag first.
                     apply(value->all, std::set<std::string>(value->accountIds.begin(), value->accountIds.end()));
                 });
}

// The global mode is the first row and detail the second; a `current` of none leaves both
// unchecked, and Save without a pick then yields no answer.
QFuture<std::optional<HoldingsViewMode>> showHoldingsViewModeDialog(QWidget* context, const QString& hint,
                                                                    std::optional<HoldingsViewMode> current) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    return showTwoChoiceDialog<HoldingsViewMode>(context, l10n.dashboardHoldingsDefaultViewMode(), hint, current,
                                                 HoldingsViewMode::global, l10n.dashboardHoldingsViewGlobal(),
                                                 HoldingsViewMode::detail, l10n.dashboardHoldingsViewDetail(),
                                                 "ViewModeDialog");
}

// Works like the view mode dialog, with risk as the first row and pnl as the second.
QFuture<std::optional<HoldingsChartGrouping>> showHoldingsGroupingDialog(QWidget* context, const QString& hint,
                                                                         std::optional<HoldingsChartGrouping> current) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    return showTwoChoiceDialog<HoldingsChartGrouping>(context, l10n.dashboardHoldingsDefaultGrouping(), hint, current,
                                                      HoldingsChartGrouping::risk, l10n.dashboardHoldingsGroupRisk(),
                                                      HoldingsChartGrouping::pnl, l10n.dashboardHoldingsGroupPnl(),
                                                      "GroupingDialog");
}

}  // namespace qv
