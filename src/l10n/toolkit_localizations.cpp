/*
 * Serves the toolkit's labels from a static table with one row per catalog language. forLocale
 * turns a locale into a row number, the object keeps just that number, and label() reads the row.
 * A LocalizationsScope obtains the object through the delegate, and of() gets it back from the
 * scope.
 */
#include "l10n/toolkit_localizations.h"

#include "l10n/locale.h"
#include "l10n/localization_error.h"
#include "l10n/localizations_delegate.h"
#include "l10n/localizations_scope.h"
#include "l10n/supported_languages.h"

namespace qv::l10n {

// Generated from toolkit_labels.json, one row per catalog language.
extern const TextSpan kToolkitLabels[kLanguageCount][ToolkitLocalizations::LabelCount];

namespace {

class ToolkitLocalizationsDelegate final : public LocalizationsDelegate<ToolkitLocalizations> {
public:
    bool isSupported(const Locale& locale) const override { return isSupportedLanguage(locale); }
    // The labels depend on nothing but the locale, so a replacement delegate has no new content to
    // load.
    bool shouldReload(const LocalizationsDelegateBase&) const override { return false; }
    QFuture<std::shared_ptr<const ToolkitLocalizations>> load(const Locale& locale) const override {
        return QtFuture::makeReadyFuture(ToolkitLocalizations::forLocale(locale));
    }
};

}  // namespace

QString ToolkitLocalizations::label(Label which) const {
    return staticText(kToolkitLabels[language_][which]);
}

std::shared_ptr<const ToolkitLocalizations> ToolkitLocalizations::forLocale(const Locale& locale) {
    const int index = catalogIndex(locale);
    if (index < 0) {
        throw LocalizationError("The toolkit has no standard labels for locale \"" + locale.toString().toStdString() +
                                "\"");
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<const ToolkitLocalizations>(new ToolkitLocalizations(index));
}

const ToolkitLocalizations& ToolkitLocalizations::of(const QWidget* widget) {
    return LocalizationsScope::resourceOf<ToolkitLocalizations>(widget);
}

const LocalizationsDelegate<ToolkitLocalizations>& ToolkitLocalizations::delegate() {
    // Built on first use and kept until program exit, which meets the scope's rule that delegates
    // outlive it.
    static const ToolkitLocalizationsDelegate instance;
    return instance;
}

}  // namespace qv::l10n
