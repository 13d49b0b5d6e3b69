#pragma once

#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_delegate.h"

namespace qv {

// Hands the catalog to a localizations scope. Loading is synchronous: the returned future
// is already complete, so the first frame has its texts.
class AppLocalizationsDelegate final : public l10n::LocalizationsDelegate<AppLocalizations> {
public:
    // True exactly for the eleven language codes; script and country are not looked at.
    bool isSupported(const l10n::Locale& locale) const override;
    // Throws l10n::LocalizationError at once for an unsupported locale.
    QFuture<std::shared_ptr<const AppLocalizations>> load(const l10n::Locale& locale) const override;
    // Always false: the delegate is a constant.
    bool shouldReload(const l10n::LocalizationsDelegateBase& old) const override;
};

}  // namespace qv
