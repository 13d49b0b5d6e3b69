/*
 * Asks a yes-or-no question in a dialog and delivers the answer as a future. showConfirmDialog
 * builds the content, shows it and hands the dialog with its two buttons to yesNoAnswer. There a
 * click closes the dialog with true or false, and the dialog's closed signal fills in the future,
 * so buttons and dismissals end on the same path.
 */
#include "core/widgets/confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/kit_style.h"
#include "l10n/generated/app_localizations.h"

namespace qv {

QFuture<bool> showConfirmDialog(QWidget* context, const QString& title, const QString& message,
                                ConfirmDialogOptions options) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("confirmDialogContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    QLabel* titleLabel = AppDialog::titleLabel(title, content);
    titleLabel->setObjectName("confirmDialogTitle");
    QLabel* messageLabel = AppDialog::messageLabel(message, content);
    messageLabel->setObjectName("confirmDialogMessage");
    // A question that needs no heading starts with its message, not with an empty line.
    titleLabel->setVisible(!title.isEmpty());
    column->addWidget(titleLabel);
    column->addWidget(messageLabel);
    column->addSpacing(spacing::sm);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(spacing::sm);
    // The stretch takes the free width and pushes both buttons to the end of the row.
    buttons->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("confirmDialogCancel");
    // An empty label in the options falls back to the general confirm text, and a destructive
    // question gets its own button style.
    QPushButton* confirm =
        createButton(options.confirmLabel.isEmpty() ? l10n.commonConfirm() : options.confirmLabel,
                     options.destructive ? ButtonVariant::destructive : ButtonVariant::filled, {}, content);
    confirm->setObjectName("confirmDialogConfirm");
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);

    AppDialog* dialog = AppDialog::show(context, content);
    dialog->setObjectName("ConfirmDialog");
    dialog->setAcceptButton(confirm);
    // A destructive question starts on the safe answer.
    (options.destructive ? cancel : confirm)->setFocus(Qt::OtherFocusReason);
    return yesNoAnswer(dialog, cancel, confirm);
}

QFuture<bool> yesNoAnswer(AppDialog* dialog, QPushButton* cancel, QPushButton* confirm) {
    // The guarded pointer turns null when the dialog is destroyed, so a click handler never calls
    // done on a dead dialog.
    QPointer<AppDialog> guard(dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done(false);
    });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done(true);
    });
    // Only the confirm button gives true; a dismissal's empty result reads as false.
    QFutureInterface<bool> answer;
    answer.reportStarted();
    QFuture<bool> future = answer.future();
    // A dialog that is already closed may have sent its signal before anyone listened, so the
    // answer is given here as false; otherwise the caller could wait forever.
    if (dialog->isClosed()) {
        answer.reportResult(false);
        answer.reportFinished();
        return future;
    }
    // The handler's copy shares its state with the returned future and outlives this function. It
    // is mutable because reporting changes the captured copy.
    QObject::connect(dialog, &AppDialog::closed, [answer](const QVariant& result) mutable {
        // Closing without an answer passes an invalid variant. The result has to be reported
        // before the future is marked finished.
        answer.reportResult(result.isValid() && result.toBool());
        answer.reportFinished();
    });
    return future;
}

}  // namespace qv
