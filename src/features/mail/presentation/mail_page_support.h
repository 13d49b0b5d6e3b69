#pragma once

#include "core/async/continue_on.h"
#include "core/widgets/kit_style.h"

#include <QFuture>
#include <QString>

#include <exception>
#include <stdexcept>
#include <type_traits>
#include <optional>
#include <string>
#include <utility>

class QFrame;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace qv {

class DateTime;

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

// A plain-text label in one of the kit's text styles.
QLabel* mailLabel(const QString& text, TextStyle style, TextColor color = TextColor::onSurface);

// "2024-03-05 09:21" in local time.
QString mailDateText(const DateTime& time);

// Upper-cased (ASCII only) and trimmed of ASCII white space: symbols and currencies as the forms compare them.
std::string mailUpperAscii(std::string text);

// A rounded, bordered box for previews.
QFrame* mailReviewBox(const QWidget* context);

// A frameless scroll area whose content is one column of at most `maxWidth`, centred between the pages' side
// margins. The column's own margins and spacing are the caller's.
struct MailScrollColumn {
    QScrollArea* scroll;
    QWidget* inner;
    QVBoxLayout* column;
};
MailScrollColumn mailScrollColumn(int maxWidth, int top);

}  // namespace qv
