/*
 * Maps a locale to its catalog row by a linear search on the language code.
 */
#include "l10n/supported_languages.h"

#include "l10n/locale.h"

namespace qv::l10n {

namespace {

constexpr const char16_t* kLanguages[] = {u"de", u"en", u"es", u"fr", u"it", u"ja", u"ko", u"pt", u"ru", u"tr", u"zh"};

int languageIndex(const Locale& locale) {
    for (int i = 0; i < int(std::size(kLanguages)); ++i) {
        if (locale.languageCode() == QStringView(kLanguages[i])) return i;
    }
    return -1;
}

}  // namespace

int catalogIndex(const Locale& locale) {
    const int index = languageIndex(locale);
    // 10 is the position of "zh" in kLanguages and must follow it if the list changes. zh with TW
    // gives 11, zh with HK stays 10.
    if (index == 10 && locale.countryCode() == u"TW") return kTraditionalChinese;
    return index;
}

bool isSupportedLanguage(const Locale& locale) {
    return languageIndex(locale) >= 0;
}

}  // namespace qv::l10n
