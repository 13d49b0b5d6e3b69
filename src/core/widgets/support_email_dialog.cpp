/*
 * Assembles the support contact's content, hands it to an AppDialog and reports the closing
 * through a future. Both buttons end in the dialog's done(), but only the copy button passes true.
 * That result travels through the closed signal to one handler, which decides on the snack bar and
 * then finishes the future. The buttons are connected after the dialog is shown because their
 * handlers need the dialog itself.
 */
#include "core/widgets/support_email_dialog.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/kit_style.h"
#include "l10n/generated/app_localizations.h"

#include <QClipboard>
#include <QFutureInterface>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef QV_SUPPORT_EMAIL
// A build can define its own value, which has to be a quoted string literal because QStringLiteral
// accepts nothing else.
#define QV_SUPPORT_EMAIL "support@quenvale.app"
#endif

namespace qv {

QString supportEmailAddress() {
    return QStringLiteral(QV_SUPPORT_EMAIL);
}

QFuture<void> showSupportEmailDialog(QWidget* context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    const QString email = supportEmailAddress();
    auto* content = new QWidget;
    content->setObjectName("supportDialogContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l10n.supportTitle(), content));
    column->addWidget(AppDialog::messageLabel(l10n.supportMessage(), content));
    auto* address = new QLabel(email, content);
    address->setObjectName("supportEmailAddress");
    address->setTextFormat(Qt::PlainText);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTextStyle(address, TextStyle::titleMedium);
    // The weight is changed on a copy of the label's font, so its other attributes carry over.
    QFont font = address->font();
    font.setWeight(QFont::DemiBold);
    address->setFont(font);
    column->addWidget(address);
    column->addSpacing(spacing::sm);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(spacing::sm);
    buttons->addStretch(1);
    QPushButton* close = createButton(l10n.commonClose(), ButtonVariant::text, {}, content);
    close->setObjectName("supportDialogClose");
    QPushButton* copy = createButton(l10n.supportCopyEmail(), ButtonVariant::filled, "content_copy", content);
    copy->setObjectName("supportDialogCopy");
    buttons->addWidget(close);
    buttons->addWidget(copy);
    column->addLayout(buttons);

    AppDialog* dialog = AppDialog::show(context, content);
    dialog->setObjectName("SupportEmailDialog");
    QPointer<AppDialog> guard(dialog);
    QObject::connect(close, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    QObject::connect(copy, &QPushButton::clicked, dialog, [guard, email] {
        QGuiApplication::clipboard()->setText(email);
        // A dialog that is already closed keeps its first result; the address is copied either
        // way.
        if (guard && !guard->isClosed()) guard->done(true);
    });

    QFutureInterface<void> finished;
    finished.reportStarted();
    QFuture<void> future = finished.future();
    // A dialog closed by now has already emitted its signal, so the handler below would never run
    // and the future would stay unfinished.
    if (dialog->isClosed()) {
        finished.reportFinished();
        return future;
    }
    QPointer<QWidget> caller(context);
    // The captured interface shares its state with the returned future, so finishing it here
    // finishes that one too. The snack bar comes first, and only if the context still exists.
    QObject::connect(dialog, &AppDialog::closed, [finished, caller](const QVariant& result) mutable {
        if (result.isValid() && result.toBool() && caller)
            AppSnackbar::show(caller.data(), l10nOrEnglish(caller.data()).supportEmailCopied());
        finished.reportFinished();
    });
    return future;
}

}  // namespace qv
