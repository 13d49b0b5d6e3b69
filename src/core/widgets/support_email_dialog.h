#pragma once

#include <QFuture>
#include <QString>

class QWidget;

namespace qv {

// The support mail address of this build.
QString supportEmailAddress();

// Shows the support contact in an in-window dialog: Close, and "Copy email", which puts the address
// on the clipboard and closes the dialog; the snack bar "Email copied" follows while the context
// lives. Finishes when the dialog has closed.
QFuture<void> showSupportEmailDialog(QWidget* context);

}  // namespace qv
