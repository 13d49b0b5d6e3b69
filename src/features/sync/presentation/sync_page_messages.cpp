/*
 * Chooses the text by rethrowing the unwrapped error and letting the first matching handler
 * answer, so the std::exception handler has to stay below the two sync types; anything else gets
 * the fixed text.
 */
#include "features/sync/presentation/sync_page_messages.h"

#include "core/async/continue_on.h"
#include "features/sync/data/sync_gateway_exception.h"
#include "features/sync/domain/sync_exceptions.h"

namespace qv {

QString syncPageErrorMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(unwrapFutureException(error));
    } catch (const SyncPairingException& e) {
        return QString::fromStdString(e.message());
    } catch (const SyncGatewayException& e) {
        return QString::fromStdString(e.message());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

}  // namespace qv
