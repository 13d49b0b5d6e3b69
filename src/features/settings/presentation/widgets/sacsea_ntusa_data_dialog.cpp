/*
 * Asks for a typed word before an irreversible action and hands the answer back as a QFuture.
 * TypedConfirmDialog is just the form: it keeps the delete button in step with the text and emits
 * confirmed or cancelled, without closing anything itself. The two show functions put it in an
 * AppDialog, turn those signals into the value given to done(), and take the future from how the
 * dialog closes. They connect after showing, which works because the signals come from later user
 * input.
 */
#include "features/settings/presentation/widgets/sacsea_ntusa_data_dialog.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "l10n/generated/app_localizations.h"

#include <QCheckBox>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

bool typedConfirmationMatches(const QString& typed, const QString& word) {
    // Trims the typed side alone: " SACSEA_NTUSA " matches, "sacsea_ntusa" does not, and a word
    // with outer spaces of its own could never match.
    return typed.trimmed() == word;
}

TypedConfirmDialog::TypedConfirmDialog(const QString& title, const QString& message, const QString& fieldLabel,
                                       const QString& word, const QString& destructiveLabel,
                                       const QString& checkboxLabel, QWidget* parent)
    : QWidget(parent), word_(word) {
    setObjectName("TypedConfirmDialog");
    const AppLocalizations& l10n = l10nOrEnglish(parent);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::sm);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(title, body));
    column->addWidget(AppDialog::messageLabel(message, body));
    auto* label = new QLabel(fieldLabel, body);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    column->addWidget(label);
    field_ = new QLineEdit(body);
    field_->setObjectName("typedConfirmField");
    // Without these hints an on-screen keyboard may complete or capitalise the input, and the
    // comparison is case-sensitive.
    field_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    field_->setAccessibleName(fieldLabel);
    label->setBuddy(field_);
    column->addWidget(field_);
    // An empty label leaves checkbox_ null, so code that calls checkbox() must have passed a
    // label.
    if (!checkboxLabel.isEmpty()) {
        checkbox_ = new QCheckBox(checkboxLabel, body);
        checkbox_->setObjectName("typedConfirmCheckbox");
        column->addWidget(checkbox_);
    }
    // The content scrolls when the window is too small for it.
    outer->addWidget(new DialogScrollArea(body, this), 1);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(spacing::xl, spacing::sm, spacing::xl, spacing::lg);
    actions->setSpacing(spacing::sm);
    actions->addStretch(1);
    cancel_ = createButton(l10n.commonCancel(), ButtonVariant::text, {}, this);
    cancel_->setObjectName("typedConfirmCancel");
    delete_ = createButton(destructiveLabel, ButtonVariant::destructive, {}, this);
    delete_->setObjectName("typedConfirmDelete");
    // The field starts empty and textChanged has not fired yet, so the first disabled state is set
    // by hand.
    delete_->setEnabled(false);
    actions->addWidget(cancel_);
    actions->addWidget(delete_);
    outer->addLayout(actions);

    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { delete_->setEnabled(typedConfirmationMatches(text, word_)); });
    // Enter follows the button's state, which the textChanged handler has already updated, so with
    // a wrong word it does nothing.
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (delete_->isEnabled()) emit confirmed();
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        // The text is compared again because deleteButton() lets other code change the enabled
        // state.
        if (typedConfirmationMatches(field_->text(), word_)) emit confirmed();
    });
    connect(cancel_, &QPushButton::clicked, this, &TypedConfirmDialog::cancelled);
}

namespace {

AppDialog* showTyped(QWidget* context, TypedConfirmDialog* content, const char* name) {
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 480});
    dialog->setObjectName(name);
    content->field()->setFocus(Qt::OtherFocusReason);
    return dialog;
}

}  // namespace

QFuture<bool> showDeleteLocalDataDialog(QWidget* context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new TypedConfirmDialog(
        l10n.developerDeleteLocalDataConfirmTitle(), l10n.developerDeleteLocalDataConfirmMessage(),
        l10n.developerDeleteLocalDataConfirmLabel(), QString::fromLatin1(kDeleteLocalDataWord),
        l10n.developerDeleteLocalData(), {}, context);
    AppDialog* dialog = showTyped(context, content, "DeleteLocalDataDialog");
    QPointer<AppDialog> guard(dialog);
    // The guard turns null once the dialog is destroyed, so a late signal cannot reach a dead
    // dialog.
    QObject::connect(content, &TypedConfirmDialog::confirmed, dialog, [guard] {
        if (guard) guard->done(true);
    });
    QObject::connect(content, &TypedConfirmDialog::cancelled, dialog, [guard] {
        if (guard) guard->done(false);
    });
    return dialogSavedResult(dialog);
}

QFuture<std::optional<DeleteCloudAccountAnswer>> showDeleteCloudAccountDialog(QWidget* context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new TypedConfirmDialog(l10n.cloudSyncDeleteAccount(), l10n.cloudSyncDeleteAccountWarning(),
                                           l10n.cloudSyncDeleteAccountConfirmLabel(),
                                           QString::fromLatin1(kDeleteCloudAccountWord), l10n.cloudSyncDeleteAccount(),
                                           l10n.cloudSyncDeleteLocalData(), context);
    AppDialog* dialog = showTyped(context, content, "DeleteCloudAccountDialog");
    QPointer<AppDialog> guard(dialog);
    QPointer<TypedConfirmDialog> form(content);
    // Reading the checkbox without a null check relies on the non-empty label passed to the form
    // above.
    QObject::connect(content, &TypedConfirmDialog::confirmed, dialog, [guard, form] {
        if (guard && form) guard->done(form->checkbox()->isChecked());
    });
    QObject::connect(content, &TypedConfirmDialog::cancelled, dialog, [guard] {
        if (guard) guard->done();
    });
    QFutureInterface<std::optional<DeleteCloudAccountAnswer>> answer;
    answer.reportStarted();
    auto future = answer.future();
    // The copies of a QFutureInterface share one state, so finishing the captured copy completes
    // the future returned below; the lambda is mutable because reporting changes that copy.
    QObject::connect(dialog, &AppDialog::closed, [answer](const QVariant& result) mutable {
        // Validity, not the value, separates the outcomes: confirming with the box unticked gives
        // a valid false and so an answer with deleteLocal false, while cancelling passes no value
        // and gives nullopt.
        answer.reportResult(result.isValid() ? std::optional(DeleteCloudAccountAnswer{result.toBool()}) : std::nullopt);
        answer.reportFinished();
    });
    return future;
}

}  // namespace qv
