#pragma once

namespace qv::l10n {

class Locale;

// Catalog order: de, en, es, fr, it, ja, ko, pt, ru, tr, zh, zh_TW.
inline constexpr int kLanguageCount = 12;
inline constexpr int kTraditionalChinese = 11;

// The catalog index of a locale: by language code alone, except that "zh" with country
// "TW" is Traditional Chinese. The script code is never consulted. -1 when unsupported.
int catalogIndex(const Locale& locale);

// Whether the language code is one of the eleven the catalogs serve.
bool isSupportedLanguage(const Locale& locale);

}  // namespace qv::l10n
