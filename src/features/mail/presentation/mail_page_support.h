#pragma once

#include "core/async/continue_on.h"

#include <QFuture>
#include <QString>

#include <exception>
#include <stdexcept>
#include <type_traits>
#include <optional>
#include <utility>

class QWidget;

namespace qv {

// What a failed mail call tells the user: a mailbox error's own message, else the kit's text for the error
// (no raw exception text reaches the screen).
struct MailFailure {
    QString message;
    bool fromMailbox = false;  // a MailApiException
};
MailFailure mailFailureOf(std::exception_ptr error, const QWidget* context);

// Runs onValue(value) or onError(MailFailure) on the widget's thread once the future ends; nothing when the
// widget is gone by then.
template <class T, class V, class E>
void whenMailDone(const QFuture<T>& future, QWidget* context, V onValue, E onError) {
    whenFinished(future, context, [context, onValue = std::move(onValue), onError = std::move(onError)](
                                      const QFuture<T>& done) mutable {
        QFuture<T> copy = done;
        try {
            copy.waitForFinished();
            if constexpr (std::is_void_v<T>) {
                onValue();
            } else {
                if (copy.resultCount() == 0) throw std::runtime_error("cancelled");
                onValue(copy.result());
            }
        } catch (...) {
            onError(mailFailureOf(unwrapFutureException(std::current_exception()), context));
        }
    });
}

}  // namespace qv
