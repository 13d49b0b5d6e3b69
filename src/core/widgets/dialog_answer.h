#pragma once

#include "core/widgets/app_dialog.h"

#include <QFuture>
#include <QFutureInterface>
#include <QObject>
#include <QVariant>

#include <optional>
#include <utility>

namespace qv {

// The dialog's answer once it closes: what `convert` makes of the value it closed with (which may itself
// be none), or none when it closed without a value (cancelled or dismissed).
template <class T, class Convert>
QFuture<std::optional<T>> dialogAnswer(AppDialog* dialog, Convert convert) {
    QFutureInterface<std::optional<T>> answer;
    answer.reportStarted();
    auto future = answer.future();
    QObject::connect(dialog, &AppDialog::closed, [answer, convert = std::move(convert)](const QVariant& result) mutable {
        answer.reportResult(result.isValid() ? std::optional<T>(convert(result)) : std::nullopt);
        answer.reportFinished();
    });
    return future;
}

}  // namespace qv
