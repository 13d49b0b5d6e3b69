/*
 * Reads the outcome of an action from its future. Waiting rethrows a stored exception, which is
 * logged and, if a widget is given, shown to the user.
 */
#include "portfolio/presentation/page_actions.h"

#include "core/async/continue_on.h"
#include "core/logging/app_logger.h"
#include "core/widgets/write_failure.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/provider_container.h"

namespace qv {

bool actionSucceeded(ProviderContainer& container, const QFuture<void>& finished, const QWidget* where) {
    try {
        QFuture<void> copy = finished;
        // Must come before isCanceled(): a future that holds an exception also counts as canceled
        // and would return false unreported. A plain cancel does return false silently.
        copy.waitForFinished();
        return !copy.isCanceled();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        std::string text = "unknown error";
        try {
            std::rethrow_exception(unwrapFutureException(error));
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
        // Reading the logger can throw as well, and that must not keep the snackbar from showing.
        try {
            container.read(taggedLoggerProvider("全局错误")).error("未捕获的平台异常", text);
        } catch (...) {
        }
        if (where) showWriteFailure(where, error);
        return false;
    }
}

}  // namespace qv
