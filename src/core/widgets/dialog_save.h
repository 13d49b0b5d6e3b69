#pragma once

#include <QFuture>

#include <exception>
#include <functional>

class QWidget;

namespace qv {

// Once `done` finishes, closes the in-window dialog holding `content` with true, or hands the failure to
// `onFailed`; nothing runs if `content` is gone by then.
void closeDialogWhenDone(const QFuture<void>& done, QWidget* content,
                         std::function<void(const std::exception_ptr&)> onFailed);

}  // namespace qv
