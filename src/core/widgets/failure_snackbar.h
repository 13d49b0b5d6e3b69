#pragma once

#include "core/async/async_value.h"
#include "core/async/continue_on.h"
#include "core/widgets/app_snackbar.h"

#include <QFuture>

#include <exception>

class QWidget;

namespace qv {

// Waits out a finished future. A failure shows as an error snack bar with the error's own text and gives
// false, so the caller stops there: it never reaches the event loop.
template <class T>
bool finishedElseSnackbar(const QWidget* context, QFuture<T> done) {
    try {
        done.waitForFinished();
        return true;
    } catch (...) {
        AppSnackbar::show(context, exceptionText(unwrapFutureException(std::current_exception())), true);
        return false;
    }
}

}  // namespace qv
