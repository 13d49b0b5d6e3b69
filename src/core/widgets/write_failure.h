#pragma once

#include <QString>

#include <exception>
#include <utility>

class QWidget;

namespace qv {

// What a failed write shows where the user acted: the catalog's text when the preferences could not be
// stored, else the error's own message.
QString writeFailureText(const QWidget* context, std::exception_ptr error);

// Shows the failure as an error snackbar (nothing when the context is gone or has no messenger).
void showWriteFailure(const QWidget* context, std::exception_ptr error);

// Runs a write from a UI handler. A failure is shown and reported as false: an exception must never reach
// the event loop, whose handler ends the program.
template <class F>
bool runWrite(const QWidget* context, F&& write) {
    try {
        std::forward<F>(write)();
        return true;
    } catch (...) {
        showWriteFailure(context, std::current_exception());
        return false;
    }
}

}  // namespace qv
