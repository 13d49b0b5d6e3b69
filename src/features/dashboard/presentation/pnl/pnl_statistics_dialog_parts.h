#pragma once

// What the P&L statistics editor's dialogs share.

#include "core/widgets/app_dialog.h"
#include "core/widgets/kit_style.h"

#include <QFuture>
#include <QFutureInterface>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariant>

#include <optional>

class QFrame;
class QLabel;
class QWidget;

namespace qv {

// The size of the window the dialog opens over (the screen's, else a default, without one).
QSize pnlDialogWindowSize(QWidget* context);
int pnlDialogWidth(QWidget* context);
// A plain, wrapping label in a kit text style and colour.
QLabel* pnlDialogText(const QString& text, TextStyle style, TextColor color, QWidget* parent = nullptr);
QFrame* pnlRoundedCard(const char* name);

// Hands the dialog's QVariant result over as a typed future.
template <class T>
QFuture<std::optional<T>> pnlTypedResult(AppDialog* dialog) {
    QFutureInterface<std::optional<T>> answer;
    answer.reportStarted();
    auto future = answer.future();
    QObject::connect(dialog, &AppDialog::closed, [answer](const QVariant& result) mutable {
        answer.reportResult(result.isValid() && result.canConvert<T>() ? std::optional<T>(result.value<T>())
                                                                       : std::nullopt);
        answer.reportFinished();
    });
    return future;
}

}  // namespace qv
