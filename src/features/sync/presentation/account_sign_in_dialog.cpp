/*
 * Shows a sign-in form and delivers the account and password through a future, returning while the
 * dialog is still open. A submit checks both fields, puts the credentials in a shared slot and
 * closes the dialog with a value. The handler of the closed signal then finishes the future, with
 * the slot's content after a submit and with nothing after any other close. The slot must
 * therefore be filled before the dialog is closed.
 */
#include "features/sync/presentation/account_sign_in_dialog.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "l10n/generated/app_localizations.h"

#include <QAction>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace qv {

QFuture<std::optional<AccountCredentials>> showAccountSignInDialog(QWidget* context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("AccountSignInDialog");
    content->setMinimumWidth(380);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l10n.cloudSyncAccountSignIn(), content));

    // The validators keep their own copy of this text, as they run after this function has
    // returned.
    const QString required = l10n.accountSignInRequired();
    auto* account = new FormTextField(l10n.accountSignInAccountLabel(), content);
    account->setObjectName("accountSignInAccount");
    account->input()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText |
                                          Qt::ImhNoAutoUppercase);
    // An empty result means valid. Spaces alone count as empty, in line with the trimming on
    // submit.
    account->setValidator([required](const QString& text) { return text.trimmed().isEmpty() ? required : QString(); });
    column->addWidget(account);

    auto* password = new FormTextField(l10n.accountSignInPasswordLabel(), content);
    password->setObjectName("accountSignInPassword");
    password->input()->setEchoMode(QLineEdit::Password);
    password->input()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // Not trimmed, here or on submit, since spaces can belong to a password.
    password->setValidator([required](const QString& text) { return text.isEmpty() ? required : QString(); });
    // The eye shows the password while the text is hidden, and hides it again.
    auto* eye = new QAction(password->input());
    eye->setObjectName("accountSignInPasswordToggle");
    const QString showText = l10n.accountSignInPasswordLabel();
    // Takes the state from the field's echo mode instead of a flag of its own, so it has to run
    // after each change of that mode. It captures by value because the click handler keeps a copy.
    auto showEye = [eye, password, showText] {
        const bool hidden = password->input()->echoMode() == QLineEdit::Password;
        const QString ligature = hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off");
        eye->setIcon(material_icons::icon(ligature, password->input()));
        eye->setProperty("ligature", ligature);
        eye->setToolTip(showText);
    };
    // Sets the first icon; without this call the action would have none until it is clicked.
    showEye();
    password->input()->addAction(eye, QLineEdit::TrailingPosition);
    // With the field as context, the connection ends when the field is destroyed.
    QObject::connect(eye, &QAction::triggered, password, [password, showEye] {
        const bool hidden = password->input()->echoMode() == QLineEdit::Password;
        password->input()->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        showEye();
    });
    column->addWidget(password);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(spacing::sm);
    actions->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("accountSignInCancel");
    QPushButton* submit = createButton(l10n.accountSignInSubmit(), ButtonVariant::filled, {}, content);
    submit->setObjectName("accountSignInSubmit");
    actions->addWidget(cancel);
    actions->addWidget(submit);
    column->addLayout(actions);

    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 420});
    dialog->setObjectName("AccountSignInDialogHost");
    dialog->setAcceptButton(submit);
    // Becomes null once the dialog is destroyed, so a late submit or cancel does nothing.
    QPointer<AppDialog> guard(dialog);
    // Shared by the submit and closed handlers, which both outlive this call; it stays empty until
    // a submit passes.
    auto result = std::make_shared<std::optional<AccountCredentials>>();
    auto trySubmit = [guard, account, password, result] {
        if (!guard) return;
        // Both checks run before either result is tested, so two empty fields are both validated
        // in one attempt; joining the calls with && would skip the second.
        const bool accountOk = account->validate();
        const bool passwordOk = password->validate();
        if (!accountOk || !passwordOk) return;
        *result = AccountCredentials{account->text().trimmed().toStdString(), password->text().toStdString()};
        // The value marks this close as a submit; the closed handler ignores the slot when it gets
        // an invalid one.
        guard->done(true);
    };
    QObject::connect(submit, &QPushButton::clicked, dialog, trySubmit);
    // Submitting the account field only moves on to the password; submitting the password does the
    // same as the button.
    QObject::connect(account, &FormTextField::submitted, dialog, [password] { password->input()->setFocus(); });
    QObject::connect(password, &FormTextField::submitted, dialog, trySubmit);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    account->input()->setFocus(Qt::OtherFocusReason);

    QFutureInterface<std::optional<AccountCredentials>> answer;
    answer.reportStarted();
    auto future = answer.future();
    // The copied interface shares its state with the returned future and keeps it alive until the
    // dialog closes. The lambda is mutable because reporting changes the interface.
    QObject::connect(dialog, &AppDialog::closed, [answer, result](const QVariant& closed) mutable {
        // A cancelled dialog still reports a result, an empty optional, so whoever waits on the
        // future gets an answer.
        answer.reportResult(closed.isValid() ? *result : std::nullopt);
        answer.reportFinished();
    });
    return future;
}

}  // namespace qv
