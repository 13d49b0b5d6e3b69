#pragma once

#include <QFuture>
#include <QString>

class QWidget;

namespace qv {

struct ConfirmDialogOptions {
    QString confirmLabel;      // empty: the catalog's "Confirm"
    bool destructive = false;  // the confirm button in the error colour
};

// Asks a yes-or-no question in an in-window dialog over the context's window: title, message
// (plain text), Cancel and the confirm button. The future is true only when the confirm button was
// pressed; Cancel, a click on the barrier, Escape or the dialog going away give false.
QFuture<bool> showConfirmDialog(QWidget* context, const QString& title, const QString& message,
                                ConfirmDialogOptions options = {});

}  // namespace qv
