/*
 * Ties a form dialog to the asynchronous save behind it. A save's future either closes the dialog
 * with true or passes its exception to the caller's handler, leaving the dialog open; failureText
 * turns such an exception into text. The dialog's closed signal in turn completes the future that
 * dialogSavedResult gives its caller.
 */
#include "core/widgets/dialog_save.h"

#include "core/async/continue_on.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/kit_style.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace qv {

void closeDialogWhenDone(const QFuture<void>& done, QWidget* content,
                         std::function<void(const std::exception_ptr&)> onFailed) {
    QPointer<QWidget> self(content);
    // The guard is tested before the outcome, so a failure is dropped too once the content is
    // gone.
    whenFinished(done, content, [self, onFailed = std::move(onFailed)](const QFuture<void>& finished) {
        if (!self) return;
        try {
            // waitForFinished is not const, hence the copy; on a finished future it returns at
            // once or rethrows the stored exception.
            QFuture<void> copy = finished;
            copy.waitForFinished();
        } catch (...) {
            onFailed(std::current_exception());
            return;
        }
        if (auto* d = AppDialog::of(self.data())) d->done(true);
    });
}

void closeDialogWhenSaved(QWidget* content, const std::function<QFuture<void>()>& start,
                          std::function<void(const std::exception_ptr&)> onFailed) {
    QFuture<void> done;
    try {
        // Only start() is inside the try: onFailed is moved further down, so it is still intact if
        // the catch needs it.
        done = start();
    } catch (...) {
        onFailed(std::current_exception());
        return;
    }
    closeDialogWhenDone(done, content, std::move(onFailed));
}

QString saveFailureText(const std::exception_ptr& error) {
    return failureText(error);
}

QString failureText(const std::exception_ptr& error) {
    try {
        // An exception_ptr can be read only by rethrowing it; the unwrapped pointer must not be
        // null.
        std::rethrow_exception(unwrapFutureException(error));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QFuture<bool> dialogSavedResult(AppDialog* dialog) {
    QFutureInterface<bool> answer;
    answer.reportStarted();
    QFuture<bool> future = answer.future();
    // The captured copy shares its state with `future`, so reporting here completes what the
    // caller holds. An invalid QVariant gives false.
    QObject::connect(dialog, &AppDialog::closed, [answer](const QVariant& result) mutable {
        answer.reportResult(result.isValid() && result.toBool());
        answer.reportFinished();
    });
    return future;
}

void whenDialogCloses(AppDialog* dialog, std::function<void()> onClosed) {
    QObject::connect(dialog, &AppDialog::closed, [onClosed = std::move(onClosed)](const QVariant&) { onClosed(); });
}

DialogSaveButtons createDialogSaveButtons(QWidget* owner, const QString& cancelLabel, const QString& saveLabel,
                                          const QString& prefix) {
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing::sm);
    // The leading stretch takes the spare width and pushes both buttons right. The row has no
    // parent yet, so the caller must add it to a layout.
    row->addStretch(1);
    QPushButton* cancel = createButton(cancelLabel, ButtonVariant::text, {}, owner);
    cancel->setObjectName(prefix + QStringLiteral("Cancel"));
    auto* save = new BusyButton(saveLabel, ButtonVariant::filled, owner);
    save->setObjectName(prefix + QStringLiteral("Save"));
    save->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(save);
    return {row, cancel, save};
}

void showDialogSaving(QPushButton* cancel, BusyButton* save, bool saving) {
    cancel->setEnabled(!saving);
    save->setBusy(saving);
}

}  // namespace qv
