/*
 * Picks the application's locale by trying the user's preferences in order against the supported
 * list. For each one, Chinese is matched by writing system, and other languages by country or
 * script first and by bare language second. If no preference matches, a supported English is
 * taken, then the first supported locale.
 */
#include "core/localization/locale_resolution.h"

#include <optional>

namespace qv {

namespace {

const l10n::Locale& english() {
    static const l10n::Locale en(u"en");
    return en;
}

std::optional<l10n::Locale> matchLocale(const l10n::Locale& locale, const QList<l10n::Locale>& supported) {
    if (locale.languageCode() == u"zh") {
        const QString& country = locale.countryCode();
        const bool traditional =
            locale.scriptCode() == u"Hant" || country == u"TW" || country == u"HK" || country == u"MO";
        // Only a TW entry counts as traditional: zh-HK wants traditional and takes zh_TW, while
        // zh-CN skips it and takes plain zh.
        for (const l10n::Locale& s : supported)
            if (s.languageCode() == u"zh" && (s.countryCode() == u"TW") == traditional) return s;
        for (const l10n::Locale& s : supported)
            if (s.languageCode() == u"zh") return s;
        // Returning English rather than nothing ends the search: with zh-TW and de preferred but
        // only de and en supported, the result is en, not de.
        return english();
    }
    for (const l10n::Locale& s : supported) {
        if (s.languageCode() != locale.languageCode()) continue;
        // Two absent countries would compare equal, so the empty check keeps that from passing as
        // an exact match.
        const bool byCountry = !s.countryCode().isEmpty() && s.countryCode() == locale.countryCode();
        const bool byScript = !s.scriptCode().isEmpty() && s.scriptCode() == locale.scriptCode();
        if (byCountry || byScript) return s;
    }
    // Reached when no region or script agrees, so de-AT settles for de.
    for (const l10n::Locale& s : supported)
        if (s.languageCode() == locale.languageCode()) return s;
    return std::nullopt;
}

}  // namespace

l10n::Locale resolveAppLocale(const QList<l10n::Locale>& preferred, const QList<l10n::Locale>& supported) {
    if (supported.isEmpty()) return english();
    for (const l10n::Locale& locale : preferred)
        if (auto match = matchLocale(locale, supported)) return *match;
    for (const l10n::Locale& s : supported)
        if (s.languageCode() == u"en") return s;
    return supported.front();
}

const QList<l10n::Locale>& appSupportedLocales() {
    static const QList<l10n::Locale> locales{
        l10n::Locale(u"de"), l10n::Locale(u"en"), l10n::Locale(u"es"), l10n::Locale(u"fr"),
        l10n::Locale(u"it"), l10n::Locale(u"ja"), l10n::Locale(u"ko"), l10n::Locale(u"pt"),
        l10n::Locale(u"ru"), l10n::Locale(u"tr"), l10n::Locale(u"zh"), l10n::Locale(u"zh", u"TW"),
    };
    return locales;
}

}  // namespace qv
