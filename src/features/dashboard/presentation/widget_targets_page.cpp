/*
 * Shows the stored targets as a searchable list with key and kind filters, and adds, edits or
 * clears one through a dialog. build() subscribes to the targets, workspace and assets providers
 * and sets the translated texts; rebuildList() then reads them, picks the loading, error or list
 * state and makes the rows anew. The dialog's fields write to a shared draft, which yields a
 * checked result, a clear request or nothing. openEditor() looks up the base currency before
 * opening the dialog, then saves or clears through the repository. These steps finish later, so
 * their callbacks hold the page in a QPointer and test it first.
 */
#include "features/dashboard/presentation/widget_targets_page.h"

#include "core/async/async_value.h"
#include "core/async/continue_on.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/dialog_answer.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/data/widget_target_providers.h"
#include "features/dashboard/data/widget_target_repository.h"
#include "features/dashboard/presentation/widget_targets_view_model.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "l10n/message_args.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger/asset_providers.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <cstdio>
#include <memory>

namespace qv {
namespace {

// A kind outside the five known ones comes back as its raw text, so a target stored with another
// kind still shows something readable in the list and in the dialog's dropdown.
QString targetsKindLabel(const AppLocalizations& l10n, const std::string& kind) {
    if (kind == "price") return l10n.widgetTargetsKindPrice();
    if (kind == "amount") return l10n.widgetTargetsTypeAmount();
    if (kind == "ratio") return l10n.widgetTargetsKindRatio();
    if (kind == "count") return l10n.widgetTargetsTypeCount();
    if (kind == "number") return l10n.widgetTargetsTypeNumber();
    return QString::fromStdString(kind);
}

// An absent kind and an unknown one both end at the flag icon, since the missing value is first
// turned into an empty string that matches none of the names.
QString targetsKindIcon(const std::optional<std::string>& kind) {
    const std::string k = kind.value_or("");
    if (k == "price") return QStringLiteral("price_change");
    if (k == "amount") return QStringLiteral("payments");
    if (k == "ratio") return QStringLiteral("percent");
    if (k == "count") return QStringLiteral("numbers");
    if (k == "number") return QStringLiteral("tag");
    return QStringLiteral("flag");
}

// The order here is the order of the options in both the page's kind filter and the dialog's kind
// picker. Each entry needs a matching branch in targetsKindLabel, otherwise its raw text is shown.
const char* const kTargetsKinds[] = {"price", "amount", "ratio", "count", "number"};

// The locale's numeric year-month-day, then 24-hour hours and minutes, in local time.
QString targetsUpdatedText(const l10n::Locale& locale, const DateTime& moment) {
    // The local copy serves the clock and the fallback day. The ICU formatter further down gets
    // the original moment instead and applies its own default time zone, so converting beforehand
    // would shift the day twice.
    const DateTime local = moment.toLocal();
    // Two digits, a colon, two digits and the terminating zero take six of the eight bytes.
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", local.hour(), local.minute());
    // Joins language, script and country with underscores and leaves out empty parts: "zh", "Hant"
    // and "TW" give "zh_Hant_TW", while "en" alone stays "en".
    std::string id = locale.languageCode().toStdString();
    if (!locale.scriptCode().isEmpty()) id += "_" + locale.scriptCode().toStdString();
    if (!locale.countryCode().isEmpty()) id += "_" + locale.countryCode().toStdString();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString("yMd"), icu::Locale::createCanonical(id.c_str()),
                                                   status));
    // The plain day key is set first and stays in place if ICU cannot create a formatter for the
    // locale, so the line has a date either way.
    QString day = QString::fromStdString(local.dayKey());
    if (U_SUCCESS(status) && format) {
        icu::UnicodeString out;
        // ICU counts milliseconds since the epoch, hence the division: 1,500,000 microseconds
        // become 1,500.
        format->format(static_cast<UDate>(moment.microsecondsSinceEpoch() / 1000), out);
        // Both string types hold UTF-16 units, so the buffer can be copied as it is. The length is
        // passed explicitly because getBuffer() does not promise a terminating zero.
        day = QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
    }
    return day + QLatin1Char(' ') + QLatin1String(clock);
}

// Plain text format keeps names and keys that contain markup characters from being rendered as
// rich text. The label is made without a parent and gets one when its layout is attached to a
// widget.
QLabel* targetsLine(const QString& text, TextStyle style, TextColor color) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextStyle(label, style);
    setTextColor(label, color);
    return label;
}

// One target in the list: a click or Enter edits it.
class WidgetTargetTile : public QFrame {
public:
    // Strong focus lets the tile be reached by Tab as well as by a click; without it keyPressEvent
    // would get no keys.
    WidgetTargetTile(std::function<void()> onEdit) : onEdit_(std::move(onEdit)) {
        setObjectName("widgetTargetTile");
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setKitRole(this, "card");
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release and only while the pointer is still inside, so a press can be called off
        // by dragging away. The edit and clear buttons placed on the tile consume their own left
        // clicks, so those do not open the editor a second time.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onEdit_();
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Space works like Enter, as it does on a button. A handled key returns at once and is not
        // passed to the base class; other keys go on to QFrame.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            onEdit_();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> onEdit_;
};

// The switch has no default branch, so a compiler with switch warnings on can point out an error
// value that was added without a text. A value that matches no case gives an empty string.
QString targetsErrorText(const AppLocalizations& l10n, WidgetTargetDraftError error) {
    switch (error) {
    case WidgetTargetDraftError::invalidValue:
        return l10n.widgetTargetsInvalidValue();
    case WidgetTargetDraftError::targetKeyRequired:
        return l10n.widgetTargetsTargetKeyRequired();
    case WidgetTargetDraftError::currencyRequired:
        return l10n.widgetTargetsCurrencyRequired();
    case WidgetTargetDraftError::ratioRange:
        return l10n.widgetTargetsValueRange();
    case WidgetTargetDraftError::countInteger:
        return l10n.widgetTargetsCountInteger();
    }
    return {};
}

// Keeps dropdown entries to 60 UTF-16 units: a text of 60 stays whole, one of 61 is cut to 59 plus
// the ellipsis, which makes 60 again.
QString elidedEntry(const QString& text) {
    return text.size() > 60 ? text.left(59) + QChar(0x2026) : text;
}

}  // namespace

// Returns at once with a future; the handlers connected here live on until the dialog closes. They
// therefore capture widget pointers and shared state by value and never a reference to a local.
// The draft holds what has been entered so far, and answer stays empty unless Save passes its
// check or Clear is pressed.
QFuture<std::optional<WidgetTargetEditResult>> showWidgetTargetDialog(QWidget* context,
                                                                      const WidgetTargetDialogInput& input) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    // An existing id is what tells editing from adding. Editing locks the three keys and offers
    // Clear; adding shows pickers and editable key fields.
    const bool editing = input.existingId.has_value();
    // The lists behind the input pointers are copied, so the caller has to keep them alive only
    // until this function returns. A null pointer counts as an empty list.
    const auto assets = input.assets ? *input.assets : std::vector<AssetRecord>{};
    const auto groups = input.groups ? *input.groups : std::map<std::string, std::vector<WidgetTargetWidgetRef>>{};
    auto draft = std::make_shared<WidgetTargetDraft>();
    auto answer = std::make_shared<std::optional<WidgetTargetEditResult>>();
    // A new target starts as an amount. An edited one keeps its stored kind, including having
    // none.
    draft->valueKind = editing ? input.valueKind : std::optional<std::string>("amount");
    draft->targetKeyText = QString::fromStdString(input.targetKey);
    if (editing) {
        draft->pickedLogicalId = input.logicalId;
        draft->logicalIdText = QString::fromStdString(input.logicalId);
    } else if (!input.logicalIds.empty()) {
        // A new target preselects the first listed id, and the text is set along with the choice
        // so that the draft is consistent even if the picker is never touched.
        draft->pickedLogicalId = input.logicalIds.front();
        draft->logicalIdText = QString::fromStdString(input.logicalIds.front());
    }
    draft->subjectText = QString::fromStdString(input.subjectKey);
    bool subjectIsAsset = false;
    for (const auto& a : assets) subjectIsAsset = subjectIsAsset || a.id == input.subjectKey;
    // Adding starts on manual entry. When editing, a non-empty key that matches no asset also
    // counts as manual, while a known asset id or an empty key is kept as the choice itself.
    draft->pickedSubject =
        !editing || (!input.subjectKey.empty() && !subjectIsAsset) ? kWidgetTargetsManual : input.subjectKey;
    draft->valueText = QString::fromStdString(input.value);
    // An edited target without a currency keeps the empty text here; the default is suggested up
    // front only for a new one.
    draft->currencyText = editing ? QString::fromStdString(input.currency)
                                  : QString::fromStdString(input.defaultCurrency);

    auto* content = new QWidget;
    content->setObjectName("widgetTargetDialog");
    content->setMinimumWidth(440);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    outer->setSpacing(spacing::md);
    QLabel* title = AppDialog::titleLabel(editing ? l10n.widgetTargetsEdit() : l10n.widgetTargetsAdd(), content);
    title->setObjectName("widgetTargetDialogTitle");
    outer->addWidget(title);
    auto* fields = new QWidget;
    auto* column = bareColumn(fields, spacing::md);
    // Only the fields go into the scroll area. The title above and the buttons added later belong
    // to the outer layout, so they do not scroll away with a long form.
    outer->addWidget(new DialogScrollArea(fields), 1);

    // These stay null where the mode or the data does not call for the widget, and later code
    // tests for that. When adding, the three text fields always exist while the pickers need at
    // least one id or asset; when editing, all five remain null.
    LabelledDropdown* widgetPicker = nullptr;
    FormTextField* logicalIdField = nullptr;
    LabelledDropdown* subjectPicker = nullptr;
    FormTextField* subjectField = nullptr;
    FormTextField* targetKeyField = nullptr;
    if (!editing) {
        if (!input.logicalIds.empty()) {
            widgetPicker = new LabelledDropdown(l10n.widgetTargetsWidget());
            widgetPicker->setObjectName("widgetTargetWidgetPicker");
            std::vector<LabelledDropdown::Entry> entries;
            for (const auto& id : input.logicalIds) {
                const auto it = groups.find(id);
                // The entry shows a label made from the id and the widgets that use it, but its
                // value is the bare id, which is what goes into the draft. An id without a group
                // is passed with a null pointer.
                entries.push_back({elidedEntry(widgetTargetLogicalIdOptionLabel(id, it == groups.end() ? nullptr : &it->second)),
                                   QString::fromStdString(id)});
            }
            entries.push_back({l10n.widgetTargetsManualLogicalId(), kWidgetTargetsManual});
            widgetPicker->setEntries(entries, QString::fromStdString(draft->pickedLogicalId));
            column->addWidget(widgetPicker);
        }
        // Created even when the picker exists, but then hidden until manual entry is chosen. It
        // already holds the picked id, so switching to manual starts from that text instead of a
        // blank field.
        logicalIdField = new FormTextField(l10n.widgetTargetsLogicalId());
        logicalIdField->setObjectName("widgetTargetLogicalId");
        logicalIdField->setText(draft->logicalIdText);
        column->addWidget(logicalIdField);
        // Without assets there is nothing to pick from, so the text field below becomes the sole
        // way to enter a subject.
        if (!assets.empty()) {
            subjectPicker = new LabelledDropdown(l10n.widgetTargetsSubject());
            subjectPicker->setObjectName("widgetTargetSubjectPicker");
            std::vector<LabelledDropdown::Entry> entries;
            for (const auto& a : assets)
                entries.push_back({elidedEntry(QString::fromStdString(a.symbol + " · " + a.name)), QString::fromStdString(a.id)});
            entries.push_back({l10n.widgetTargetsManualSubject(), kWidgetTargetsManual});
            subjectPicker->setEntries(entries, QString::fromStdString(draft->pickedSubject));
            column->addWidget(subjectPicker);
        }
        subjectField = new FormTextField(l10n.widgetTargetsSubject());
        subjectField->setObjectName("widgetTargetSubject");
        subjectField->setHint(l10n.widgetTargetsSubjectHint());
        subjectField->setText(draft->subjectText);
        column->addWidget(subjectField);
        targetKeyField = new FormTextField(l10n.widgetTargetsTargetKey());
        targetKeyField->setObjectName("widgetTargetKey");
        targetKeyField->setHint(l10n.widgetTargetsTargetKeyHint());
        targetKeyField->setText(draft->targetKeyText);
        column->addWidget(targetKeyField);
    } else {
        // These three keys are how the repository is told which target to save or clear, so
        // changing them would address a different one. The fields are not kept in the pointers
        // above and nothing connects them to the draft, which already has the values.
        auto readOnly = [&](const QString& label, const std::string& value, const char* name) {
            auto* field = new FormTextField(label);
            field->setObjectName(name);
            field->setText(QString::fromStdString(value));
            field->input()->setReadOnly(true);
            column->addWidget(field);
        };
        readOnly(l10n.widgetTargetsLogicalId(), input.logicalId, "widgetTargetLogicalId");
        readOnly(l10n.widgetTargetsSubject(), input.subjectKey, "widgetTargetSubject");
        readOnly(l10n.widgetTargetsTargetKey(), input.targetKey, "widgetTargetKey");
    }

    auto* kindPicker = new LabelledDropdown(l10n.widgetTargetsValueKind());
    kindPicker->setObjectName("widgetTargetKindPicker");
    {
        // The first option means no kind and carries an empty value, which the handler below turns
        // back into an absent one.
        std::vector<LabelledDropdown::Entry> entries{{l10n.widgetTargetsValueKindNone(), QString()}};
        bool known = !draft->valueKind;
        for (const char* k : kTargetsKinds) {
            entries.push_back({targetsKindLabel(l10n, k), QString::fromLatin1(k)});
            known = known || draft->valueKind == std::string(k);
        }
        // A stored kind that is not in the list gets an entry of its own, because the picker would
        // otherwise have no option for it. With an unknown kind the menu has seven entries: none,
        // the five known ones and that one.
        if (!known) entries.push_back({QString::fromStdString(*draft->valueKind), QString::fromStdString(*draft->valueKind)});
        kindPicker->setEntries(entries, QString::fromStdString(draft->valueKind.value_or("")));
    }
    column->addWidget(kindPicker);
    auto* valueField = new FormTextField(l10n.widgetTargetsValue());
    valueField->setObjectName("widgetTargetValue");
    valueField->setText(draft->valueText);
    valueField->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Allows an optional sign, digits with commas and at most one point: "-1,250.5" can be typed,
    // "1.2.3" cannot. Since every part is optional, an empty field or a lone sign also matches;
    // whether the value is usable is decided by the draft check on submit.
    valueField->input()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-+]?[0-9,]*\\.?[0-9]*")), valueField));
    column->addWidget(valueField);
    auto* currencyField = new FormTextField(l10n.widgetTargetsCurrency());
    currencyField->setObjectName("widgetTargetCurrency");
    currencyField->setText(draft->currencyText);
    column->addWidget(currencyField);
    auto* error = new QLabel;
    error->setObjectName("widgetTargetError");
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    setTextColor(error, TextColor::error);
    // Stays hidden until a submit finds an error in the draft.
    error->hide();
    column->addWidget(error);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(spacing::sm);
    QPushButton* clear = nullptr;
    // A new target has nothing stored yet, so Clear is made only when editing; the connection
    // further down tests the pointer for the same reason.
    if (editing) {
        clear = createButton(l10n.widgetTargetsClear(), ButtonVariant::text, QStringLiteral("delete_outline"), content);
        clear->setObjectName("widgetTargetClear");
        actions->addWidget(clear);
    }
    actions->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("widgetTargetCancel");
    QPushButton* save = createButton(l10n.widgetTargetsSave(), ButtonVariant::filled, {}, content);
    save->setObjectName("widgetTargetSave");
    actions->addWidget(cancel);
    actions->addWidget(save);
    outer->addLayout(actions);

    // Shows the fields the pickers and the kind call for.
    auto refresh = [=] {
        // A text field shows if it has no picker or its picker stands on manual entry. Hiding it
        // does not empty it, so the draft keeps its text.
        if (logicalIdField) logicalIdField->setVisible(!widgetPicker || draft->pickedLogicalId == kWidgetTargetsManual);
        if (subjectField) subjectField->setVisible(!subjectPicker || draft->pickedSubject == kWidgetTargetsManual);
        // The test takes the currency text as well as the kind, so this has to run again after
        // either of them changes, not just after a new kind is picked.
        currencyField->setVisible(widgetTargetNeedsCurrency(draft->valueKind, draft->currencyText));
    };
    // Run once before the dialog is shown, so it opens with the right fields visible.
    refresh();

    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 520});
    dialog->setObjectName("WidgetTargetDialogHost");
    dialog->setAcceptButton(save);
    // Becomes null when the dialog is destroyed, which lets the button handlers detect a dialog
    // that is already gone.
    QPointer<AppDialog> guard(dialog);

    // Here and below the dialog is the context object of the connection, so the handlers are
    // disconnected when it is destroyed.
    if (widgetPicker)
        QObject::connect(widgetPicker, &LabelledDropdown::chosen, dialog, [=](const QString& value) {
            draft->pickedLogicalId = value.isEmpty() ? std::string(kWidgetTargetsManual) : value.toStdString();
            // A listed id is written to the draft and to the hidden text field together, so both
            // agree if manual entry is chosen next. Choosing manual changes neither text and
            // leaves the last id there to be edited.
            if (draft->pickedLogicalId != kWidgetTargetsManual) {
                draft->logicalIdText = value;
                logicalIdField->setText(value);
            }
            refresh();
        });
    if (logicalIdField)
        QObject::connect(logicalIdField, &FormTextField::textEdited, dialog,
                         [=](const QString& text) { draft->logicalIdText = text; });
    if (subjectPicker)
        QObject::connect(subjectPicker, &LabelledDropdown::chosen, dialog, [=](const QString& value) {
            draft->pickedSubject = value.isEmpty() ? std::string(kWidgetTargetsManual) : value.toStdString();
            if (draft->pickedSubject != kWidgetTargetsManual) {
                draft->subjectText = value;
                subjectField->setText(value);
                // If the current kind needs a currency, picking an asset replaces the one entered:
                // with EUR in the field, an asset quoted in USD sets USD. For other kinds the
                // currency is left alone.
                if (widgetTargetNeedsCurrency(draft->valueKind, draft->currencyText))
                    for (const auto& a : assets)
                        if (a.id == draft->pickedSubject) {
                            draft->currencyText = QString::fromStdString(a.quoteCurrency);
                            currencyField->setText(draft->currencyText);
                        }
            }
            refresh();
        });
    if (subjectField)
        QObject::connect(subjectField, &FormTextField::textEdited, dialog,
                         [=](const QString& text) { draft->subjectText = text; });
    if (targetKeyField)
        QObject::connect(targetKeyField, &FormTextField::textEdited, dialog,
                         [=](const QString& text) { draft->targetKeyText = text; });
    // The default currency is copied into the handler by name because input is the caller's object
    // and may be gone by the time a kind is chosen.
    QObject::connect(kindPicker, &LabelledDropdown::chosen, dialog, [=, defaultCurrency = input.defaultCurrency](const QString& value) {
        draft->valueKind = value.isEmpty() ? std::nullopt : std::optional<std::string>(value.toStdString());
        // Moving to a kind that needs a currency fills in the default only if the field is blank,
        // so a typed one survives. Moving to one that does not clears it, so a hidden field cannot
        // carry an old currency into the result.
        if (widgetTargetNeedsCurrency(draft->valueKind, draft->currencyText)) {
            if (draft->currencyText.trimmed().isEmpty()) draft->currencyText = QString::fromStdString(defaultCurrency);
        } else {
            draft->currencyText.clear();
        }
        currencyField->setText(draft->currencyText);
        refresh();
    });
    QObject::connect(valueField, &FormTextField::textEdited, dialog, [=](const QString& text) { draft->valueText = text; });
    QObject::connect(currencyField, &FormTextField::textEdited, dialog, [=](const QString& text) {
        // Typed in capitals.
        const QString upper = text.toUpper();
        if (upper != text) {
            // setText() puts the cursor at the end, which would make typing in the middle of the
            // text jump. The position is saved and restored, and text that is already in capitals
            // is not set again.
            const int cursor = currencyField->input()->cursorPosition();
            currencyField->input()->setText(upper);
            currencyField->input()->setCursorPosition(cursor);
        }
        // Stores the capitalised text, not the text the signal delivered, and refreshes because
        // the field's visibility depends on what it contains.
        draft->currencyText = upper;
        refresh();
    });
    // Shared by the Save button and the Enter key in the fields. It either shows why the draft is
    // refused and leaves the dialog open, or stores the result and closes. The result has to be
    // stored before done(), since the closing dialog's answer is read from that shared value.
    auto submit = [=] {
        if (!guard) return;
        const WidgetTargetDraftCheck check = checkWidgetTargetDraft(*draft);
        if (check.error) {
            error->setText(targetsErrorText(l10nOrEnglish(guard), *check.error));
            error->show();
            return;
        }
        *answer = check.result;
        guard->done(true);
    };
    QObject::connect(save, &QPushButton::clicked, dialog, submit);
    // The fields that do not exist in the current mode are null in this list and are skipped.
    for (FormTextField* f : {logicalIdField, subjectField, targetKeyField, valueField, currencyField})
        if (f) QObject::connect(f, &FormTextField::submitted, dialog, submit);
    // Cancelling leaves the shared answer empty, which the page treats as nothing to do.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    // Clear does not run the draft check, so an invalid value in the form cannot block it. The
    // result carries just the flag; the page already knows which target is being edited.
    if (clear)
        QObject::connect(clear, &QPushButton::clicked, dialog, [guard, answer] {
            WidgetTargetEditResult result;
            result.clear = true;
            *answer = result;
            if (guard) guard->done(true);
        });
    // When editing, the value is the first thing that can be changed. When adding, focus goes to
    // the widget picker, or to the id field if there are no ids to pick; that field always exists
    // in this mode.
    if (editing) valueField->input()->setFocus(Qt::OtherFocusReason);
    else if (widgetPicker) widgetPicker->combo()->setFocus(Qt::OtherFocusReason);
    else logicalIdField->input()->setFocus(Qt::OtherFocusReason);

    // The value passed to done() is ignored here; the shared answer tells a result from a cancel.
    return dialogAnswer<WidgetTargetEditResult>(dialog, [answer](const QVariant&) { return *answer; });
}

// Builds the widgets once and leaves their texts empty. Titles, labels and hints are set in
// build(), which lets them follow a change of language without making the widgets again.
WidgetTargetsPage::WidgetTargetsPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("WidgetTargetsPage");
    states_ = new QStackedWidget;
    auto* loading = new QWidget;
    auto* loadingBox = new QVBoxLayout(loading);
    loadingBox->addStretch(1);
    loadingBox->addWidget(new ProgressSpinner, 0, Qt::AlignCenter);
    loadingBox->addStretch(1);
    loading->setObjectName("widgetTargetsLoading");
    error_ = new QLabel;
    error_->setObjectName("widgetTargetsError");
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignCenter);
    setTextColor(error_, TextColor::error);

    auto* data = new QWidget;
    auto* dataBox = new QVBoxLayout(data);
    dataBox->setContentsMargins(0, spacing::sm, 0, 0);
    dataBox->setSpacing(spacing::sm);
    auto* header = new QWidget;
    header->setMaximumWidth(880);
    auto* headerBox = new QVBoxLayout(header);
    headerBox->setContentsMargins(spacing::lg, 0, spacing::lg, 0);
    headerBox->setSpacing(spacing::sm);
    search_ = new QLineEdit;
    search_->setObjectName("widgetTargetsSearch");
    search_->setClearButtonEnabled(true);
    headerBox->addWidget(search_);
    auto* pickers = new QHBoxLayout;
    pickers->setSpacing(spacing::md);
    keyFilter_ = new LabelledDropdown(QString());
    keyFilter_->setObjectName("widgetTargetsKeyFilter");
    kindFilter_ = new LabelledDropdown(QString());
    kindFilter_->setObjectName("widgetTargetsKindFilter");
    pickers->addWidget(keyFilter_, 1);
    pickers->addWidget(kindFilter_, 1);
    headerBox->addLayout(pickers);
    counter_ = new QLabel;
    counter_->setObjectName("widgetTargetsCounter");
    setTextStyle(counter_, TextStyle::labelMedium);
    setTextColor(counter_, TextColor::onSurfaceVariant);
    headerBox->addWidget(counter_);
    auto* headerRow = new QHBoxLayout;
    headerRow->addStretch(1);
    // With a stretch of 100 against 1 on each side the header takes nearly the whole row until it
    // reaches its maximum width. In a row of 1000 pixels it stops at 880 and the two side
    // stretches share the other 120, which centres it.
    headerRow->addWidget(header, 100);
    headerRow->addStretch(1);
    dataBox->addLayout(headerRow);
    // Uses the same 880 as the header's maximum width, so the two line up.
    list_ = new ScrollColumn(880);
    list_->setObjectName("widgetTargetsList");
    dataBox->addWidget(list_, 1);

    // The order fixes the indexes that rebuildList() selects: 0 is loading, 1 the error and 2 the
    // list. Inserting a page in between means changing them there too.
    states_->addWidget(loading);
    states_->addWidget(error_);
    states_->addWidget(data);

    QPushButton* fab = createExtendedFab(QString(), QStringLiteral("add"));
    fab->setObjectName("widgetTargetsAddButton");
    // Passing no record opens the dialog in its adding mode.
    connect(fab, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
    appPage_ = AppPage::fill(this, QString(), states_, {}, fab);

    // textChanged also fires when code sets or clears the text, not just for typing, so the list
    // cannot fall out of step with the search field.
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuildList(); });
    connect(keyFilter_, &LabelledDropdown::chosen, this, [this](const QString& value) {
        // An empty value from the dropdown falls back to the choice that stands for all keys. The
        // choice is kept in a member because the dropdown's entries are set anew on each rebuild.
        keyChoice_ = value.isEmpty() ? std::string(kWidgetTargetsAll) : value.toStdString();
        rebuildList();
    });
    connect(kindFilter_, &LabelledDropdown::chosen, this, [this](const QString& value) {
        kindChoice_ = value.isEmpty() ? std::string(kWidgetTargetsAll) : value.toStdString();
        rebuildList();
    });
}

// Subscribes to the three providers before anything else. rebuildList() merely reads them, so a
// provider watched nowhere here would not bring its changes into the list.
void WidgetTargetsPage::build() {
    watch(widgetTargetsProvider);
    watch(dashboardWorkspaceProvider);
    watch(assetsProvider);
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.widgetTargetsTitle());
    // Skipped when the text is already right, so rebuilds caused by new data do not resize the
    // button.
    if (auto* fab = qobject_cast<QPushButton*>(appPage_->floatingActionButton());
        fab && fab->text() != l10n.widgetTargetsAdd()) {
        const int right = fab->geometry().right();
        fab->setText(l10n.widgetTargetsAdd());
        fab->adjustSize();
        // Keeps the right edge in place while the width changes. QRect::right() is left plus width
        // minus one, hence the +1: a button at 900 with width 56 has its right edge at 955, and at
        // width 120 it moves to 836, whose right edge is 955 again.
        if (fab->isVisible()) fab->move(right - fab->width() + 1, fab->y());
    }
    search_->setPlaceholderText(l10n.widgetTargetsSearchHint());
    search_->setAccessibleName(l10n.widgetTargetsSearchHint());
    keyFilter_->setLabel(l10n.widgetTargetsTargetKey());
    kindFilter_->setLabel(l10n.widgetTargetsValueKind());
    rebuildList();
}

// Also called directly by the search field and the filters, which change what is shown but not the
// data. It therefore has to cope with targets that have not loaded or have failed.
void WidgetTargetsPage::rebuildList() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const auto targets = read(widgetTargetsProvider);
    // The error page is used only if there is no value to show. A failed refresh that still has
    // earlier targets keeps the list on screen.
    if (targets.hasError() && !targets.valueOrNull()) {
        error_->setText(targets.errorText());
        states_->setCurrentIndex(1);
        return;
    }
    if (!targets.valueOrNull()) {
        states_->setCurrentIndex(0);
        return;
    }
    states_->setCurrentIndex(2);
    const auto& all = *targets.valueOrNull();
    const auto assetsValue = read(assetsProvider);
    // Assets that are still loading or have failed count as an empty list. The targets are shown
    // anyway, with bare subject keys in place of asset names.
    const std::vector<AssetRecord> assets = assetsValue.valueOrNull() ? *assetsValue.valueOrNull() : std::vector<AssetRecord>{};
    // Maps each logical id to the dashboard widgets that refer to it. The rows use it to list
    // those widgets, and to mark a target that none of them uses.
    const auto groups = groupWidgetTargetRefs(collectWidgetTargetRefs(read(dashboardWorkspaceProvider).workspace));
    const auto assetIndex = indexWidgetTargetAssets(assets);

    std::vector<LabelledDropdown::Entry> keyEntries;
    // The options come from all targets, not from the filtered ones, so choosing one key does not
    // remove the others from the menu.
    for (const auto& key : widgetTargetKeyOptions(all, keyChoice_))
        keyEntries.push_back({key == kWidgetTargetsAll ? l10n.widgetTargetsAllKeys() : QString::fromStdString(key),
                              QString::fromStdString(key)});
    keyFilter_->setEntries(keyEntries, QString::fromStdString(keyChoice_));
    std::vector<LabelledDropdown::Entry> kindEntries{{l10n.widgetTargetsAllKinds(), kWidgetTargetsAll}};
    for (const char* k : kTargetsKinds) kindEntries.push_back({targetsKindLabel(l10n, k), QString::fromLatin1(k)});
    kindFilter_->setEntries(kindEntries, QString::fromStdString(kindChoice_));

    const auto shown = filterWidgetTargets(all, {keyChoice_, kindChoice_, search_->text()}, groups, assetIndex);
    // Shows matches against the total: 3 of 12 targets reads "3 / 12".
    counter_->setText(QStringLiteral("%1 / %2").arg(shown.size()).arg(all.size()));

    const ColorScheme& scheme = Theme::of(this).colors;
    const l10n::Locale locale = formattingLocale(this);
    QPointer<WidgetTargetsPage> self(this);
    QList<QWidget*> rows;
    for (const auto& target : shown) {
        // The callback owns a copy of the target, so it does not depend on the list it was read
        // from, which may be replaced by the time the tile is clicked.
        auto* tile = new WidgetTargetTile([self, target] {
            if (self) self->openEditor(target);
        });
        // The tiles share one object name, so the id is attached as a property to tell them apart.
        tile->setProperty("targetId", QString::fromStdString(target.id));
        auto* row = new QHBoxLayout(tile);
        row->setContentsMargins(spacing::lg, spacing::md, spacing::sm, spacing::md);
        row->setSpacing(spacing::md);
        auto* avatar = new InitialsAvatar(40);
        avatar->setIcon(targetsKindIcon(target.valueKind));
        avatar->setColors(scheme.secondaryContainer, scheme.onSecondaryContainer);
        row->addWidget(avatar, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        const QString value = widgetTargetValueText(target, [this](double f) { return formatPercent(this, f); });
        auto* title = targetsLine(QString::fromStdString(target.targetKey) + QStringLiteral(" · ") + value,
                                  TextStyle::titleSmall, TextColor::onSurface);
        title->setObjectName("widgetTargetTitle");
        text->addWidget(title);
        QStringList lines;
        lines << l10n.widgetTargetsLogicalId() + QStringLiteral(": ") + QString::fromStdString(target.logicalId) +
                     QStringLiteral(" · id=") + QString::fromStdString(target.id);
        QString subject;
        // Three cases: no subject gets a fixed text, a known asset shows symbol, name and key,
        // such as "ABC · Example (a1)", and a key that matches no asset is shown as it is.
        if (target.subjectKey.empty()) {
            subject = l10n.widgetTargetsNoSubject();
        } else if (const auto a = assetIndex.find(target.subjectKey); a != assetIndex.end()) {
            subject = QString::fromStdString(a->second.symbol + " · " + a->second.name + " (" + target.subjectKey + ")");
        } else {
            subject = QString::fromStdString(target.subjectKey);
        }
        lines << l10n.widgetTargetsSubject() + QStringLiteral(": ") + subject;
        if (target.valueKind)
            lines << l10n.widgetTargetsValueKind() + QStringLiteral(": ") + targetsKindLabel(l10n, *target.valueKind);
        const auto refs = groups.find(target.logicalId);
        // No widget in the workspace uses this logical id, so a note takes the place of the widget
        // paths. Otherwise each widget adds a line of its own.
        if (refs == groups.end()) {
            lines << l10n.widgetTargetsOrphan();
        } else {
            for (const auto& ref : refs->second) lines << QString::fromStdString(ref.path());
        }
        auto* body = targetsLine(lines.join('\n'), TextStyle::bodyMedium, TextColor::onSurfaceVariant);
        body->setObjectName("widgetTargetLines");
        text->addWidget(body);
        // The note appears from two widgets on, because changing such a target affects all of
        // them. The test for a missing group comes first, as the end iterator must not be
        // dereferenced.
        if (refs != groups.end() && refs->second.size() > 1) {
            auto* shared = targetsLine(l10n.widgetTargetsShared(static_cast<qint64>(refs->second.size())),
                                       TextStyle::bodySmall, TextColor::primary);
            shared->setObjectName("widgetTargetShared");
            text->addWidget(shared);
        }
        auto* updated = targetsLine(l10n.widgetTargetsUpdatedAt(targetsUpdatedText(locale, target.updatedAt)),
                                    TextStyle::bodySmall, TextColor::onSurfaceVariant);
        updated->setObjectName("widgetTargetUpdated");
        text->addWidget(updated);
        row->addLayout(text, 1);
        QPushButton* edit = createButton(QString(), ButtonVariant::icon, QStringLiteral("edit"));
        edit->setObjectName("widgetTargetEdit");
        edit->setToolTip(l10n.commonEdit());
        edit->setAccessibleName(l10n.commonEdit());
        // The page is the context, but the connection also ends with its sender, so buttons of
        // replaced rows leave no handlers behind once they are destroyed.
        connect(edit, &QPushButton::clicked, this, [self, target] {
            if (self) self->openEditor(target);
        });
        QPushButton* clear = createButton(QString(), ButtonVariant::icon, QStringLiteral("delete_outline"));
        clear->setObjectName("widgetTargetClearButton");
        clear->setToolTip(l10n.widgetTargetsClear());
        clear->setAccessibleName(l10n.widgetTargetsClear());
        connect(clear, &QPushButton::clicked, this, [self, target] {
            if (self) self->confirmClear(target);
        });
        row->addWidget(edit, 0, Qt::AlignTop);
        row->addWidget(clear, 0, Qt::AlignTop);
        rows << tile;
    }
    // The same text covers having no targets at all and having none that pass the filters; the
    // counter above tells the two apart, "0 / 0" against "0 / 12".
    if (shown.empty()) {
        auto* empty = new QLabel(l10n.widgetTargetsEmpty());
        empty->setObjectName("widgetTargetsEmpty");
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(0, spacing::xxl, 0, spacing::xxl);
        setTextColor(empty, TextColor::onSurfaceVariant);
        rows << empty;
    }
    // The rows are collected first and handed over in one call, so the list does not pass through
    // half-built states.
    list_->setRows(rows);
}

// Without a record this adds a target, with one it edits it. The groups and assets are read now
// and held by shared pointers, because the dialog may open later, after the currency has been
// read, and its input holds plain pointers to them.
void WidgetTargetsPage::openEditor(const std::optional<WidgetTargetRecord>& existing) {
    const auto groups = std::make_shared<std::map<std::string, std::vector<WidgetTargetWidgetRef>>>(
        groupWidgetTargetRefs(collectWidgetTargetRefs(read(dashboardWorkspaceProvider).workspace)));
    const auto assetsValue = read(assetsProvider);
    const auto assets = std::make_shared<std::vector<AssetRecord>>(
        assetsValue.valueOrNull() ? *assetsValue.valueOrNull() : std::vector<AssetRecord>{});
    auto db = read(appDatabaseProvider);
    // Without a database the future is a mere placeholder; the branch near the end opens the
    // dialog directly and never waits on it.
    QFuture<std::optional<std::string>> base =
        db ? db->run([db](db::Executor& ex) { return db::AppKvDao(*db).read(ex, "finance.base_currency"); })
           : QFuture<std::optional<std::string>>();
    QPointer<WidgetTargetsPage> self(this);
    auto open = [self, existing, groups, assets](std::string currency) {
        // The currency may arrive after the page was closed or hidden, and then no dialog should
        // appear.
        if (!self || !self->isVisible()) return;
        WidgetTargetDialogInput input;
        if (existing) {
            input.existingId = existing->id;
            input.logicalId = existing->logicalId;
            input.subjectKey = existing->subjectKey;
            input.targetKey = existing->targetKey;
            input.value = plainDecimal(existing->targetValue);
            input.currency = existing->currency.value_or("");
            input.valueKind = existing->valueKind;
        }
        // The map is sorted by key, so the ids are listed in string order and a new target starts
        // with the first of them.
        for (const auto& [id, refs] : *groups) input.logicalIds.push_back(id);
        // These are borrowed pointers. The captured shared pointers keep both objects alive during
        // the call, and the dialog takes its own copies.
        input.groups = groups.get();
        input.assets = assets.get();
        input.defaultCurrency = std::move(currency);
        whenFinished(showWidgetTargetDialog(self, input), self,
                     [self, existing](const QFuture<std::optional<WidgetTargetEditResult>>& answer) {
                         // An empty answer means the dialog was cancelled. An answer that arrives
                         // while the page is hidden is dropped as well, so nothing is saved or
                         // cleared.
                         if (!self || !self->isVisible() || !answer.result()) return;
                         const WidgetTargetEditResult result = *answer.result();
                         if (result.clear) {
                             // Clear in the dialog goes straight to clearTarget(), whereas the
                             // list's clear button asks through confirmClear() first.
                             if (existing) self->clearTarget(*existing);
                             return;
                         }
                         // Adding and editing share this call. The record's id is not passed on;
                         // the logical id, subject and target key say which target is meant.
                         auto repository = self->read(widgetTargetRepositoryProvider);
                         whenFinished(repository->save(result.logicalId, result.subjectKey, result.targetKey,
                                                       result.value, result.valueKind, result.currency),
                                      self, [self](const QFuture<WidgetTargetRecord>& saved) {
                                          if (!self) return;
                                          try {
                                              // Called for its side effect: it rethrows an
                                              // exception stored in the future. Without it a
                                              // failed save would be reported as a success.
                                              saved.result();
                                          } catch (...) {
                                              AppSnackbar::show(self, exceptionText(std::current_exception()), true);
                                              return;
                                          }
                                          AppSnackbar::show(self, l10nOrEnglish(self).widgetTargetsSaved());
                                      });
                     });
    };
    // With no database there is no setting to read, so the dialog opens at once with USD as the
    // suggested currency.
    if (!db) {
        open("USD");
        return;
    }
    whenFinished(base, this, [open](const QFuture<std::optional<std::string>>& stored) {
        std::string currency = "USD";
        try {
            // USD stays in place if the setting is missing or empty. An exception from the read is
            // rethrown here by result() and caught below.
            if (const auto value = stored.result(); value && !value->empty()) currency = *value;
        } catch (...) {
            // An unreadable setting only changes the suggestion.
        }
        open(currency);
    });
}

// The caller's reference may belong to a row that is rebuilt while the question is open, so the
// callback captures its own copy of the target.
void WidgetTargetsPage::confirmClear(const WidgetTargetRecord& target) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // An empty subject would leave a gap in the message, so a dash stands in for it.
    const QString subject = target.subjectKey.empty() ? QStringLiteral("-") : QString::fromStdString(target.subjectKey);
    const QString logicalId = QString::fromStdString(target.logicalId);
    const QString key = QString::fromStdString(target.targetKey);
    QPointer<WidgetTargetsPage> self(this);
    whenFinished(showConfirmDialog(this, l10n.widgetTargetsDeleteConfirmTitle(),
                                   l10n.widgetTargetsDeleteConfirmMessage(logicalId, subject, key),
                                   {l10n.widgetTargetsClear(), false}),
                 this, [self, target](const QFuture<bool>& yes) {
                     // The page is tested before the answer is used; if it was closed or hidden in
                     // the meantime, the target is left as it is.
                     if (self && self->isVisible() && yes.result()) self->clearTarget(target);
                 });
}

// Both ways of clearing end here, and neither asks again. The target is used only while the
// repository call is being made, so the reference does not have to outlive this method.
void WidgetTargetsPage::clearTarget(const WidgetTargetRecord& target) {
    QPointer<WidgetTargetsPage> self(this);
    whenFinished(read(widgetTargetRepositoryProvider)->clear(target.logicalId, target.subjectKey, target.targetKey),
                 this, [self](QFuture<void> done) {
                     if (!self) return;
                     try {
                         // The future has already finished, so this does not block; it is called
                         // because it rethrows a stored exception. It is not a const method, which
                         // is why the callback takes the future by value.
                         done.waitForFinished();
                     } catch (...) {
                         AppSnackbar::show(self, exceptionText(std::current_exception()), true);
                         return;
                     }
                     AppSnackbar::show(self, l10nOrEnglish(self).widgetTargetsCleared());
                 });
}

}  // namespace qv
