/*
 * Checks that the generated catalogs, the manifest beside them and the JSON resource files agree
 * with one another. Each kKeys entry carries a key name, a signature and a call that runs the
 * accessor with fixed sample arguments; the tests rebuild the expected text from app_en.json with
 * the same samples and compare. The coverage test counts own and derived texts straight from the
 * files and holds the result against kCoverage. Key and signature checks depend on ordered_json
 * keeping the order of the file, because keys and placeholders are paired by position.
 */
#include "l10n/generated/app_localizations_manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QList>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "l10n/locale.h"
#include "l10n/toolkit_localizations.h"
#include "support/catalog_files.h"

namespace qv {
namespace {

using nlohmann::ordered_json;

// The master text with each placeholder replaced by the sample argument the manifest passes.
QString expectedEnglish(const std::string& text, const ordered_json& placeholders) {
    QString out = QString::fromStdString(text);
    // Counts placeholders of both kinds, not just integers: with a text placeholder first and an
    // integer second, the integer takes kIntSamples[1], not kIntSamples[0].
    int position = 0;
    for (const auto& [name, decl] : placeholders.items()) {
        QString sample;
        if (decl.at("type") == "integer") {
            sample = QString::number(l10n::manifest::kIntSamples[position]);
        } else {
            sample = l10n::manifest::sampleText(name.c_str());
        }
        // Fills every occurrence of the placeholder. The passes run one after another over the
        // same string, so a sample must not contain a later placeholder in braces, or that would
        // be replaced too.
        out.replace(QStringLiteral("{") + QString::fromStdString(name) + QStringLiteral("}"), sample);
        ++position;
    }
    return out;
}

TEST(CatalogKeys, EveryKeyOfTheMasterHasItsAccessorEnglishTextAndSignature) {
    const ordered_json master = testing::readCatalogJson("app_en.json");
    ASSERT_TRUE(master.is_object());
    auto en = lookupAppLocalizations(l10n::Locale(u"en"));

    std::size_t index = 0;
    const std::size_t generated = std::size(l10n::manifest::kKeys);
    for (const auto& [key, value] : master.items()) {
        // Names that start with "@" hold a key's metadata, not a text. Searching backwards from
        // position 0 looks at the start of the name only.
        if (key.rfind('@', 0) == 0) continue;
        // Must come before the read below, which would otherwise run past the end of kKeys.
        ASSERT_LT(index, generated) << "no accessor for " << key;
        const auto& entry = l10n::manifest::kKeys[index++];
        // Asserted rather than expected: once the two lists are out of step, each later pair would
        // compare unrelated entries.
        ASSERT_EQ(key, entry.name) << "keys out of order";
        // A key without metadata falls back to an empty object here and for its placeholders,
        // which gives an empty signature and leaves the text unchanged.
        const ordered_json meta = master.value("@" + key, ordered_json::object());
        const ordered_json placeholders = meta.value("placeholders", ordered_json::object());
        // Joins name and type in declaration order, so integer placeholders a and b give
        // "a:integer,b:integer". Two arguments of one type that change places are caught here,
        // although a call would still compile.
        std::string signature;
        for (const auto& [name, decl] : placeholders.items()) {
            if (!signature.empty()) signature += ',';
            signature += name + ":" + decl.at("type").get<std::string>();
        }
        EXPECT_EQ(signature, entry.signature) << key;
        EXPECT_EQ(entry.call(*en), expectedEnglish(value.get<std::string>(), placeholders)) << key;
    }
    // The loop finds keys without an accessor; an index that stops short of the table size shows
    // the opposite case.
    EXPECT_EQ(index, generated) << "accessors without a key in the master";
    EXPECT_EQ(int(generated), AppLocalizations::kKeyCount);
}

TEST(CatalogKeys, EveryLanguageHasANonEmptyTextForEveryKey) {
    for (const l10n::Locale& locale : AppLocalizations::supportedLocales()) {
        auto catalog = lookupAppLocalizations(locale);
        for (const auto& entry : l10n::manifest::kKeys) {
            EXPECT_FALSE(entry.call(*catalog).isEmpty()) << locale.toString().toStdString() << " " << entry.name;
        }
    }
}

TEST(CatalogKeys, TextsTheSameInAllLanguages) {
    for (const l10n::Locale& locale : AppLocalizations::supportedLocales()) {
        auto l = lookupAppLocalizations(locale);
        const std::string where = locale.toString().toStdString();
        EXPECT_EQ(l->appName(), u"Quenvale") << where;
        EXPECT_EQ(l->languageGerman(), u"Deutsch") << where;
        EXPECT_EQ(l->languageTraditionalChinese(), u"繁體中文") << where;
        EXPECT_EQ(l->widgetTargetsLogicalId(), u"logicalId") << where;
        EXPECT_EQ(l->importDateFormatIso(), u"ISO 8601 — yyyy-MM-ddTHH:mm:ssZ") << where;
        EXPECT_EQ(l->importFormatInteractiveBrokers(), u"Interactive Brokers") << where;
        EXPECT_EQ(l->dashboardPnlStatisticsPercent(), u"TWR") << where;
        EXPECT_TRUE(l->cloudSyncDeleteAccountConfirmLabel().contains(u"HJFVIG_ICDZH")) << where;
        EXPECT_TRUE(l->developerDeleteLocalDataConfirmLabel().contains(u"SACSEA_NTUSA")) << where;
        const bool chinese = locale.languageCode() == u"zh";
        // Compares two booleans, so it checks both ways: locales with the language code zh must
        // not show TWR on this line, and the others must.
        EXPECT_EQ(l->dashboardPnlStatisticsLineCumulativeTwr() == u"TWR", !chinese) << where;
        EXPECT_EQ(l->instrumentsEtf(), u"ETF") << where;
    }
    EXPECT_EQ(lookupAppLocalizations(l10n::Locale(u"zh", u"TW"))->dashboardPnlStatisticsLineCumulativeTwr(),
              u"累計收益率");
    // The blank after the separator is part of the text, in Japanese as well.
    EXPECT_EQ(lookupAppLocalizations(l10n::Locale(u"ja"))->dashboardTemplateListSeparator(), u"、 ");
    EXPECT_EQ(lookupAppLocalizations(l10n::Locale(u"fr"))->dashboardTemplateListSeparator(), u", ");
}

TEST(CatalogKeys, ToolkitLabelKeysCarryTheToolkitsLabelsAndSharedKeysTheirTexts) {
    for (const l10n::Locale& locale : AppLocalizations::supportedLocales()) {
        auto l = lookupAppLocalizations(locale);
        auto toolkit = l10n::ToolkitLocalizations::forLocale(locale);
        const std::string where = locale.toString().toStdString();
        EXPECT_EQ(l->commonCancel(), toolkit->cancelButtonLabel()) << where;
        EXPECT_EQ(l->mailCancel(), toolkit->cancelButtonLabel()) << where;
        EXPECT_EQ(l->commonClose(), toolkit->closeButtonLabel()) << where;
        EXPECT_EQ(l->commonDelete(), toolkit->deleteButtonLabel()) << where;
        EXPECT_EQ(l->mailPasteClipboard(), toolkit->pasteButtonLabel()) << where;
        EXPECT_EQ(l->taxonomySelectAll(), toolkit->selectAllButtonLabel()) << where;
        EXPECT_EQ(l->cloudSyncRefresh(), toolkit->refreshLabel()) << where;
        EXPECT_EQ(l->holdingsToday(), toolkit->currentDateLabel()) << where;
        EXPECT_EQ(l->portfolioToday(), toolkit->currentDateLabel()) << where;
        EXPECT_EQ(l->dailyPnlNextMonth(), toolkit->nextMonthTooltip()) << where;
        // Keys another key's texts in every language.
        EXPECT_EQ(l->typeCrypto(), l->instrumentsCrypto()) << where;
        EXPECT_EQ(l->instrumentsOther(), l->typeOther()) << where;
        EXPECT_EQ(l->settingsThemeSystem(), l->languageSystem()) << where;
        EXPECT_EQ(l->exportSqliteRestoreButton(), l->exportRestorePickButton()) << where;
        EXPECT_EQ(l->exportEncryptedButton(), l->exportJsonButton()) << where;
    }
    // One key can get its text differently by language: Spanish has a fixed wording here, while
    // German must show the toolkit's label.
    auto es = lookupAppLocalizations(l10n::Locale(u"es"));
    EXPECT_EQ(es->exportDateRange(), u"Intervalo de fechas");
    auto de = lookupAppLocalizations(l10n::Locale(u"de"));
    EXPECT_EQ(de->exportDateRange(),
              l10n::ToolkitLocalizations::forLocale(l10n::Locale(u"de"))->unspecifiedDateRange());
    EXPECT_EQ(de->exportSqliteRestoreButton(), u"Datei wählen");
    // French takes its cash word from another key than the other languages.
    auto fr = lookupAppLocalizations(l10n::Locale(u"fr"));
    EXPECT_EQ(fr->portfolioCash(), fr->dashboardCash());
    EXPECT_EQ(de->portfolioCash(), de->typeCash());
}

// Whether a key needs no text of its own in a language (read from the master, apart from the
// generator, so the two must agree).
bool derivedIn(const ordered_json& meta, const std::string& language) {
    // These two kinds of metadata apply to all languages alike, so the language is not looked at
    // yet.
    if (meta.value("sameInAllLanguages", false) || meta.contains("toolkitLabel")) return true;
    if (!meta.contains("textsOf")) return false;
    const ordered_json& alias = meta.at("textsOf");
    if (alias.is_string()) return true;
    // An entry for the language is final and hides "*". Null there means the language needs its
    // own text: with {"*": "x", "ja": null} the answer is false for ja and true for de.
    if (alias.contains(language)) return !alias.at(language).is_null();
    return alias.contains("*") && !alias.at("*").is_null();
}

TEST(CatalogKeys, EveryLanguageHasItsOwnTextForEveryKeyItIsNotGiven) {
    for (const auto& file : std::filesystem::directory_iterator(testing::catalogSourceDir())) {
        const std::string name = file.path().filename().string();
        EXPECT_FALSE(name.rfind("pending_", 0) == 0) << name << ": untranslated keys would show English";
    }
    const ordered_json master = testing::readCatalogJson("app_en.json");
    ASSERT_TRUE(master.is_object());
    // The table is one row shorter than the supported locales, since the master's language has no
    // translation to cover.
    ASSERT_EQ(std::size(l10n::manifest::kCoverage), std::size_t(AppLocalizations::supportedLocales().size() - 1));
    for (const auto& c : l10n::manifest::kCoverage) {
        const std::string language = c.language;
        std::printf("l10n %-6s %4d own, %4d derived, %4d from zh, %d missing of %d keys\n", c.language, c.own,
                    c.derived, c.fromZh, c.missing, AppLocalizations::kKeyCount);
        EXPECT_EQ(c.missing, 0) << language;
        // Own, derived and taken from zh must add up to all keys, so a key counted twice or left
        // out breaks the sum.
        EXPECT_EQ(c.own + c.derived + c.fromZh, AppLocalizations::kKeyCount) << language;
        if (language != "zh_TW") {
            EXPECT_EQ(c.fromZh, 0) << language;
        }

        const ordered_json texts = testing::readCatalogJson("app_" + language + ".json");
        ASSERT_TRUE(texts.is_object()) << language;
        int own = 0;
        int lacking = 0;
        for (const auto& [key, value] : master.items()) {
            if (key.rfind('@', 0) == 0) continue;
            // A text in the file counts as own even where the key could be derived, so this comes
            // before derivedIn.
            if (texts.contains(key)) {
                ++own;
                EXPECT_FALSE(texts.at(key).get<std::string>().empty()) << language << " " << key;
            } else if (!derivedIn(master.value("@" + key, ordered_json::object()), language)) {
                ++lacking;
                // zh_TW leaves a key to the zh text by design; everywhere else it would show English.
                if (language != "zh_TW") ADD_FAILURE() << language << " has no text for " << key;
            }
        }
        EXPECT_EQ(own, c.own) << language;
        // Each key zh_TW lacks must be one the manifest counts as taken from zh; other languages
        // may lack none.
        EXPECT_EQ(lacking, language == "zh_TW" ? c.fromZh : 0) << language;
    }
}

TEST(CatalogKeys, KeysTraditionalChineseLeavesOutShowTheSimplifiedText) {
    const ordered_json zhTw = testing::readCatalogJson("app_zh_TW.json");
    auto zh = lookupAppLocalizations(l10n::Locale(u"zh"));
    auto tw = lookupAppLocalizations(l10n::Locale(u"zh", u"TW"));
    const auto& fromZh = l10n::manifest::kZhTwFromZh;
    for (const auto& c : l10n::manifest::kCoverage) {
        if (std::string(c.language) == "zh_TW") {
            // Ties the length of the index list to the number the coverage test compares with the
            // files.
            EXPECT_EQ(int(fromZh.size()), c.fromZh);
        }
    }
    for (int index : fromZh) {
        // The list holds positions in kKeys, not key names.
        const auto& entry = l10n::manifest::kKeys[index];
        EXPECT_FALSE(zhTw.contains(entry.name)) << entry.name;
        // Both calls pass the same sample arguments, so the composed texts can be compared whole.
        EXPECT_EQ(entry.call(*tw), entry.call(*zh)) << entry.name;
    }
}

}  // namespace
}  // namespace qv
