#include "features/mail/presentation/mail_page_support.h"

#include "core/widgets/async_value_view.h"
#include "features/mail/data/mail_api.h"

namespace qv {

MailFailure mailFailureOf(std::exception_ptr error, const QWidget* context) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const MailApiException& e) {
        return {QString::fromStdString(e.message()), true};
    } catch (...) {
    }
    return {AsyncValueViewBase::errorMessage(error, context), false};
}

}  // namespace qv
