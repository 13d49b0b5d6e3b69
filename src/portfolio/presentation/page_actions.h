#pragma once

#include <QFuture>

class QWidget;

namespace qv {

class ProviderContainer;

// The outcome of a finished row action: true when it succeeded; a failure is logged as the global error
// handler logs an error that escaped to the event loop ("未捕获的平台异常"), shown as an error snackbar
// over `where` when given, and the page goes on.
bool actionSucceeded(ProviderContainer& container, const QFuture<void>& finished, const QWidget* where = nullptr);

}  // namespace qv
