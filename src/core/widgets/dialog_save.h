#pragma once

#include <QFuture>
#include <QFutureInterface>

#include <exception>
#include <functional>
#include <memory>

class QHBoxLayout;
class QPushButton;
class QString;
class QWidget;

namespace qv {

class AppDialog;
class BusyButton;

// Once `done` finishes, closes the in-window dialog holding `content` with true, or hands the failure to
// `onFailed`; nothing runs if `content` is gone by then.
void closeDialogWhenDone(const QFuture<void>& done, QWidget* content,
                         std::function<void(const std::exception_ptr&)> onFailed);
// The same for the save that `start` begins; a failure to begin it goes to `onFailed` at once.
void closeDialogWhenSaved(QWidget* content, const std::function<QFuture<void>()>& start,
                          std::function<void(const std::exception_ptr&)> onFailed);

// The text a failure shows in a page or snack bar: the error's own message (unwrapped from a future's).
QString failureText(const std::exception_ptr& error);
// The text a failed save shows in its error snack bar.
QString saveFailureText(const std::exception_ptr& error);

// What a form dialog completes with: true when it closed with true, false when cancelled or dismissed.
QFuture<bool> dialogSavedResult(AppDialog* dialog);

// Calls `onClosed` once the in-window dialog closes, however it closed.
void whenDialogCloses(AppDialog* dialog, std::function<void()> onClosed);

// What a picker dialog completes with: what `chosen` holds when the dialog closes.
template <class T>
QFuture<T> dialogChosenResult(AppDialog* dialog, std::shared_ptr<T> chosen) {
    QFutureInterface<T> answer;
    answer.reportStarted();
    QFuture<T> future = answer.future();
    whenDialogCloses(dialog, [answer, chosen]() mutable {
        answer.reportResult(*chosen);
        answer.reportFinished();
    });
    return future;
}

// The action row of a form dialog: Cancel as a text button and Save as a busy button (the default),
// right-aligned; objectNames are `prefix` + "Cancel" and `prefix` + "Save".
struct DialogSaveButtons {
    QHBoxLayout* row;
    QPushButton* cancel;
    BusyButton* save;
};
DialogSaveButtons createDialogSaveButtons(QWidget* owner, const QString& cancelLabel, const QString& saveLabel,
                                          const QString& prefix);
// While a save runs, Cancel is off and Save spins.
void showDialogSaving(QPushButton* cancel, BusyButton* save, bool saving);

}  // namespace qv
