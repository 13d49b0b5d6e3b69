#pragma once

#include <QFuture>
#include <QString>

class QPushButton;
class QWidget;

namespace qv {

class AppDialog;

struct ConfirmDialogOptions {
    QString confirmLabel;      // empty: the catalog's "Confirm"
    bool destructive = false;  // the confirm button in the error colour
};

// Asks a yes-or-no question in an in-window dialog over the context's window: title, message
// (plain text), Cancel and the confirm button. The future is true only when the confirm button was
// pressed; Cancel, a click on the barrier, Escape or the dialog going away give false.
QFuture<bool> showConfirmDialog(QWidget* context, const QString& title, const QString& message,
                                ConfirmDialogOptions options = {});

// The answer of a shown yes-or-no dialog: true only once `confirm` was pressed; `cancel`, a dismissal or
// the dialog going away give false.
QFuture<bool> yesNoAnswer(AppDialog* dialog, QPushButton* cancel, QPushButton* confirm);

}  // namespace qv
