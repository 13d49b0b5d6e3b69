/*
 * Turns the exception of a failed write into text and shows it as a snackbar, without letting a
 * second exception out.
 */
#include "core/widgets/write_failure.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/preferences/preferences_store.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "l10n/generated/app_localizations.h"

#include <QWidget>

namespace qv {

QString writeFailureText(const QWidget* context, std::exception_ptr error) {
    try {
        // Rethrowing is the only way to learn the type behind an exception_ptr. Errors other than
        // a store error fall through to failureText.
        std::rethrow_exception(unwrapFutureException(error));
    } catch (const PreferencesStoreError&) {
        return l10nOrEnglish(context).commonSaveFailed();
    } catch (...) {
    }
    return failureText(error);
}

void showWriteFailure(const QWidget* context, std::exception_ptr error) {
    try {
        AppSnackbar::show(context, writeFailureText(context, std::move(error)), true);
    } catch (...) {
        // Showing the failure must not become a second one.
    }
}

}  // namespace qv
