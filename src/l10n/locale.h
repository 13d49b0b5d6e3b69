#pragma once

#include <QString>
#include <QStringView>

namespace qv::l10n {

// A language with optional script and country, as the localization machinery sees it.
// Deprecated ISO codes are replaced by their current ones on construction ("iw" becomes
// "he", "ZR" becomes "CD"), so every reader sees the current code.
class Locale {
public:
    explicit Locale(QStringView language, QStringView country = {}, QStringView script = {});

    // Reads "zh", "zh_TW", "zh-Hant-TW" or "zh_Hant"; a 4-letter part is the script.
    static Locale fromTag(QStringView tag);

    const QString& languageCode() const { return language_; }
    const QString& scriptCode() const { return script_; }    // empty when absent
    const QString& countryCode() const { return country_; }  // empty when absent

    // "zh", "zh_TW", "zh_Hant_TW": the parts joined with underscores.
    QString toString() const;
    // The same with hyphens, as in BCP 47.
    QString toLanguageTag() const;

    friend bool operator==(const Locale&, const Locale&) = default;

private:
    QString language_;
    QString script_;
    QString country_;
};

}  // namespace qv::l10n
