/*
 * Turns a captured exception into the text shown to the user by rethrowing it and choosing by its
 * type. An AuthException gives its own message or, for an account sign-in, the wrong-credentials
 * text; other standard exceptions give what(), and a null pointer or a foreign type ends in the
 * general failure text.
 */
#include "features/sync/presentation/auth_error_text.h"

#include "core/localization/l10n_ext.h"
#include "features/sync/session/auth_api.h"
#include "l10n/generated/app_localizations.h"

#include <array>
#include <string_view>

namespace qv {
namespace {

bool isInvalidCredentials(const AuthException& e) {
    // The status alone is enough here; the code is compared only for other statuses, so a 403 with
    // code unauthorized still counts.
    if (e.statusCode() == 400 || e.statusCode() == 401) return true;
    constexpr std::array<std::string_view, 4> codes{"invalid_credentials", "invalid_credential", "account_invalid",
                                                    "unauthorized"};
    for (auto code : codes)
        if (e.code() == code) return true;
    return false;
}

}  // namespace

QString authErrorText(const QWidget* context, std::exception_ptr error, bool accountLogin) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    // Rethrowing a null exception_ptr is undefined behaviour, so the empty case has to leave
    // before the try.
    if (!error) return l10n.failureUnknown();
    try {
        std::rethrow_exception(error);
    } catch (const AuthException& e) {
        if (accountLogin && isInvalidCredentials(e)) return l10n.accountSignInInvalid();
        return QString::fromStdString(e.message());
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
    }
    return l10n.failureUnknown();
}

}  // namespace qv
