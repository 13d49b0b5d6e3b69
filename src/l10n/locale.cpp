/*
 * Turns separate codes or a tag string into a locale value and writes that value back as text.
 * fromTag only cuts the tag into parts and hands them to the constructor, which swaps withdrawn
 * language and region codes through two fixed tables, so both routes end with the same stored
 * form. Letter case is kept as given.
 */
#include "l10n/locale.h"

#include <QList>

#include <cstddef>

namespace qv::l10n {

namespace {

struct Replacement {
    const char16_t* deprecated;
    const char16_t* current;
};

// ISO 639 codes withdrawn in favour of new ones, and retired ISO 3166 regions.
constexpr Replacement kLanguageReplacements[] = {
    {u"in", u"id"},   {u"iw", u"he"},   {u"ji", u"yi"},   {u"jw", u"jv"},   {u"mo", u"ro"},   {u"aam", u"aas"},
    {u"adp", u"dz"},  {u"aue", u"ktz"}, {u"ayx", u"nun"}, {u"bjd", u"drl"}, {u"ccq", u"rki"}, {u"cjr", u"mom"},
    {u"cka", u"cmr"}, {u"cmk", u"xch"}, {u"drh", u"khk"}, {u"drw", u"prs"}, {u"gav", u"dev"}, {u"hrr", u"jal"},
    {u"ibi", u"opa"}, {u"kgh", u"kml"}, {u"lcq", u"ppr"}, {u"mst", u"mry"}, {u"myt", u"mry"}, {u"sca", u"hle"},
    {u"tie", u"ras"}, {u"tkk", u"twm"}, {u"tlw", u"weo"}, {u"tnf", u"prs"}, {u"ybd", u"rki"}, {u"yma", u"lrr"},
};
constexpr Replacement kRegionReplacements[] = {
    {u"BU", u"MM"}, {u"DD", u"DE"}, {u"FX", u"FR"}, {u"TP", u"TL"}, {u"YD", u"YE"}, {u"ZR", u"CD"},
};

template <std::size_t N>
QString replaced(QStringView code, const Replacement (&table)[N]) {
    for (const Replacement& r : table) {
        // The match is exact and case-sensitive: "iw" becomes "he", while "IW" passes through
        // unchanged.
        if (code == QStringView(r.deprecated)) return QString::fromUtf16(r.current);
    }
    return code.toString();
}

}  // namespace

Locale::Locale(QStringView language, QStringView country, QStringView script)
    : language_(replaced(language, kLanguageReplacements)),
      script_(script.toString()),
      country_(replaced(country, kRegionReplacements)) {}

Locale Locale::fromTag(QStringView tag) {
    QList<QStringView> parts;
    qsizetype start = 0;
    // Runs one step past the end so that the last part is closed like the others; the size test
    // comes first, so tag[i] is not read there. Empty parts are dropped.
    for (qsizetype i = 0; i <= tag.size(); ++i) {
        if (i == tag.size() || tag[i] == u'_' || tag[i] == u'-') {
            if (i > start) parts.append(tag.mid(start, i - start));
            start = i + 1;
        }
    }
    // An empty tag, or one of separators alone, has no parts, and parts[0] below needs one.
    if (parts.isEmpty()) return Locale(u"und");
    QStringView script;
    QStringView country;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // A script counts only before the country: "zh-TW-Hant" keeps TW and drops Hant.
        if (parts[i].size() == 4 && script.isEmpty() && country.isEmpty()) {
            script = parts[i];
        } else if (country.isEmpty()) {
            country = parts[i];
        }
    }
    return Locale(parts[0], country, script);
}

QString Locale::toString() const {
    QString out = language_;
    if (!script_.isEmpty()) out += u'_' + script_;
    if (!country_.isEmpty()) out += u'_' + country_;
    return out;
}

QString Locale::toLanguageTag() const {
    QString out = language_;
    if (!script_.isEmpty()) out += u'-' + script_;
    if (!country_.isEmpty()) out += u'-' + country_;
    return out;
}

}  // namespace qv::l10n
