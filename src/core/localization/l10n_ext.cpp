#include "core/localization/l10n_ext.h"

#include "core/error/failure.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "l10n/localizations_scope.h"

namespace qv {

const AppLocalizations& l10nOf(const QWidget* context) {
    return AppLocalizations::of(context);
}

const AppLocalizations& l10nOrEnglish(const QWidget* context) {
    // A widget not yet in the window (a page under construction) speaks the window's language.
    if (l10n::LocalizationsScope* scope = l10n::LocalizationsScope::findOrApplication(context))
        if (auto catalog = scope->resource<AppLocalizations>()) return *catalog;
    static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(l10n::Locale(u"en"));
    return *english;
}

QString localizedMessage(const Failure& failure, const AppLocalizations& l10n) {
    switch (failure.kind()) {
    case FailureKind::network:
        return l10n.failureNetwork();
    case FailureKind::timeout:
        return l10n.failureTimeout();
    case FailureKind::unauthorized:
        return l10n.failureUnauthorized();
    case FailureKind::forbidden:
        return l10n.failureForbidden();
    case FailureKind::notFound:
        return l10n.failureNotFound();
    case FailureKind::server:
        return l10n.failureServer();
    case FailureKind::request:
        return l10n.failureRequest();
    case FailureKind::cancelled:
        return l10n.failureCancelled();
    case FailureKind::parse:
        return l10n.failureParse();
    case FailureKind::database:
        return l10n.failureDatabase();
    case FailureKind::unknown:
        return l10n.failureUnknown();
    }
    return l10n.failureUnknown();
}

}  // namespace qv
