/*
 * Finds the message catalog for a widget and turns a failure's kind into text from it. The strict
 * lookup asks only the widget's own place, while the lenient one goes on to the application's
 * scope and then to English, so it has a catalog to return for a null widget too.
 */
#include "core/localization/l10n_ext.h"

#include "core/error/failure.h"
#include "core/text/enum_lookup.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "l10n/localizations_scope.h"

#include <array>
#include <tuple>
#include <type_traits>

namespace qv {

const AppLocalizations& l10nOf(const QWidget* context) {
    return AppLocalizations::of(context);
}

const AppLocalizations& l10nOrEnglish(const QWidget* context) {
    // A widget not yet in the window (a page under construction) speaks the window's language.
    if (l10n::LocalizationsScope* scope = l10n::LocalizationsScope::findOrApplication(context))
        if (auto catalog = scope->resource<AppLocalizations>()) return *catalog;
    // Built on first need and kept until exit, so the returned reference stays valid for callers
    // that hold it.
    static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(l10n::Locale(u"en"));
    return *english;
}

QString localizedMessage(const Failure& failure, const AppLocalizations& l10n) {
    using Text = QString (AppLocalizations::*)() const;
    using L = AppLocalizations;
    // In the order of FailureKind.
    static constexpr std::array<Text, 11> kMessages{
        &L::failureNetwork,  &L::failureTimeout,  &L::failureUnauthorized, &L::failureForbidden,
        &L::failureNotFound, &L::failureServer,   &L::failureRequest,      &L::failureCancelled,
        &L::failureParse,    &L::failureDatabase, &L::failureUnknown,
    };
    // A kind added without a message stops the build. The order is not checked: two swapped
    // entries would compile and show the wrong text.
    static_assert(kMessages.size() == std::tuple_size_v<std::remove_cvref_t<decltype(allFailureKinds())>>);
    return (l10n.*lookupByEnum(kMessages, failure.kind(), &L::failureUnknown))();
}

}  // namespace qv
