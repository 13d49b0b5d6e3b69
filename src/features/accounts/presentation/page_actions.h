#pragma once

#include <QFuture>

namespace qv {

class ProviderContainer;

// The outcome of a finished row action that catches nothing: true when it succeeded; a failure is
// logged as the global error handler logs an error that escaped to the event loop ("未捕获的平台异常")
// and the page goes on, showing nothing.
bool actionSucceeded(ProviderContainer& container, const QFuture<void>& finished);

}  // namespace qv
