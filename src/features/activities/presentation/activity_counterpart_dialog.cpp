/*
 * Builds a dialog that asks for the other half of a paired activity and hands the result to a
 * callback. The fields start from the form's current state, and the counterpart's type follows
 * from the form's type. The function returns while the dialog is still open, so its handlers work
 * on copies and on widgets of the dialog's content. Saving builds a draft, passes it on and then
 * closes; cancelling closes without calling back.
 */
#include "features/activities/presentation/activity_counterpart_dialog.h"

#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/kit_style.h"
#include "features/activities/presentation/activity_form_model.h"
#include "features/activities/presentation/activity_form_parts.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/presentation/activity_labels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace qv {

// The callback runs at most once per successful save, before the dialog is closed. The references
// are needed only during this call, as the handlers copy what they use later.
void showCounterpartDialog(QWidget* context, const std::vector<AccountRecord>& accounts, const ActivityFormState& s,
                           const std::string& currency, std::function<void(CounterpartDraft)> onDraft) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("NewCounterpartDialog");
    content->setMinimumWidth(460);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l10n.activityPairCreate(), content));
    // The type is shown but can't be changed here.
    const ActivityType type = counterpartTypeFor(s.type);
    auto* tile = new ListRow(content);
    tile->setObjectName("counterpartType");
    tile->setLeading(activityTypeAvatar(type, tile));
    tile->setTitle(activityTypeLabel(l10n, type));
    tile->setSubtitle(l10n.activityPairCreateHint());
    column->addWidget(tile);
    auto* account = new LabelledDropdown(l10n.commonAccount(), content);
    account->setObjectName("counterpartAccount");
    std::vector<LabelledDropdown::Entry> entries;
    for (const auto& a : accounts) entries.emplace_back(QString::fromStdString(a.name), QString::fromStdString(a.id));
    // The form's own account is preselected; the user can choose another one.
    account->setEntries(entries, QString::fromStdString(s.accountId));
    column->addWidget(account);
    auto* date = new DateTile(l10n.commonDate(), qDateOf(s.date), content);
    date->setObjectName("counterpartDate");
    column->addWidget(date);
    auto* amount = new FormTextField(l10n.commonAmount() + QStringLiteral(" · ") + QString::fromStdString(currency), content);
    amount->setObjectName("counterpartAmount");
    // Text that doesn't parse is dropped and the field stays empty; a number is rewritten in plain
    // form.
    if (const auto a = tryParseDecimal(std::string_view(s.amount))) amount->setText(QString::fromStdString(plainDecimal(*a)));
    auto* quantity = new FormTextField(l10n.commonQuantity(), content);
    quantity->setObjectName("counterpartQuantity");
    quantity->setHint(l10n.commonOptional());
    if (const auto q = tryParseDecimal(std::string_view(s.quantity))) quantity->setText(QString::fromStdString(plainDecimal(*q)));
    auto* notes = new FormTextField(l10n.commonNotes(), content);
    notes->setObjectName("counterpartNotes");
    notes->setHint(l10n.commonOptional());
    for (FormTextField* f : {amount, quantity}) f->input()->setAlignment(Qt::AlignRight);
    column->addWidget(amount);
    column->addWidget(quantity);
    column->addWidget(notes);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("counterpartCancel");
    auto* save = createButton(l10n.commonSave(), ButtonVariant::filled, {}, content);
    save->setObjectName("counterpartSave");
    save->setDefault(true);
    actions->addWidget(cancel);
    actions->addWidget(save);
    column->addLayout(actions);

    // Shared because the account handler changes the currency and the save handler reads it, both
    // after this function has returned. It starts as the currency passed in and changes only when
    // an account is chosen.
    auto chosenCurrency = std::make_shared<std::string>(currency);
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 520});
    // Becomes null when the dialog is destroyed, so the handlers can tell whether there is still
    // something to close.
    QPointer<AppDialog> guard(dialog);
    // Connected after the entries were set, so filling the list can't replace the given currency.
    // The capture copies the accounts, although they came in as a reference.
    QObject::connect(account, &LabelledDropdown::chosen, content, [=](const QString& id) {
        // An id that matches no account leaves the currency as it was.
        for (const auto& a : accounts)
            if (a.id == id.toStdString()) *chosenCurrency = a.currency;
        // Only the label follows the new currency; the number in the field is not converted.
        amount->setLabel(l10nOrEnglish(content).commonAmount() + QStringLiteral(" · ") +
                         QString::fromStdString(*chosenCurrency));
    });
    QObject::connect(cancel, &QPushButton::clicked, content, [guard] {
        if (guard) guard->done();
    });
    // The two values are copied out so that the handler doesn't depend on the form state, which
    // may change or be gone by then.
    const ActivityType formType = s.type;
    const auto formSubtype = s.subtype;
    // Reads the fields at the moment of saving. The form's original type goes in here, not the
    // counterpart type shown above.
    const auto submit = [=] {
        auto draft = counterpartDraftOf(account->value().toStdString(), formType, formSubtype, dateTimeOf(date->date()),
                                        *chosenCurrency, amount->text().toStdString(), quantity->text().toStdString(),
                                        notes->text().toStdString());
        // Neither an amount nor a quantity: the dialog stays open.
        if (!draft || !guard) return;
        // The draft is passed on first, while the dialog is still open.
        onDraft(*draft);
        guard->done(true);
    };
    // With content as the context object, Qt drops these connections when it is destroyed, so the
    // captured field pointers aren't used after that.
    QObject::connect(save, &QPushButton::clicked, content, submit);
    // Submitting any of the three text fields saves, under the same condition as the button.
    for (FormTextField* f : {amount, quantity, notes}) QObject::connect(f, &FormTextField::submitted, content, submit);
    // Set once the dialog is shown, so typing starts in the amount and not in the account list.
    amount->input()->setFocus(Qt::OtherFocusReason);
}

}  // namespace qv
