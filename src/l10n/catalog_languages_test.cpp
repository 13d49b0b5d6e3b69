/*
 * Checks the wording of the catalogs in twelve languages, both as the accessors compose it and as
 * it stands in the resource files. SourceTexts works out which text a key shows in a language
 * without using the generator, and one test compares that with each accessor's result. Tests on
 * punctuation, suffixes, count pairs and banned or required words read the source texts, where
 * placeholders are still in braces. Tests with real arguments go through lookupAppLocalizations
 * instead. The resource files are loaded once and shared by the tests through sources().
 */
#include "l10n/generated/app_localizations_manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "l10n/locale.h"
#include "l10n/message_args.h"
#include "l10n/toolkit_localizations.h"
#include "support/catalog_files.h"

namespace qv {
namespace {

using l10n::AnyArg;
using l10n::Locale;
using nlohmann::ordered_json;

// Each name is also the suffix of a resource file and a key in toolkit_labels.json, so zh_TW is
// written with an underscore here and turned into a locale by localeOf.
const std::vector<std::string> kLanguages = {"de", "en", "es", "fr", "it", "ja", "ko", "pt", "ru", "tr", "zh", "zh_TW"};

// Only zh_TW carries a region. Another name with a region would need its own branch, or the whole
// string would be passed as the language.
Locale localeOf(const std::string& language) {
    return language == "zh_TW" ? Locale(u"zh", u"TW") : Locale(QString::fromStdString(language));
}

// The resource files read on their own, apart from the generator: the text a key shows in a
// language, with its placeholders still in braces.
class SourceTexts {
public:
    SourceTexts()
        : master_(testing::readCatalogJson("app_en.json")), toolkit_(testing::readCatalogJson("toolkit_labels.json")) {
        for (const std::string& language : kLanguages) {
            // English has no entry in files_ because its texts are the master itself; text()
            // answers for it before it looks in this map.
            if (language != "en") files_[language] = testing::readCatalogJson("app_" + language + ".json");
        }
    }

    const ordered_json& master() const { return master_; }

    // Tries the sources in a fixed order: the language's own text, the master's text if it is the
    // same everywhere, another key's text, the toolkit's label, and for zh_TW the zh text. An own
    // text therefore wins over any metadata. The key must exist in the master when its text is
    // read from there, as at() throws otherwise.
    std::string text(const std::string& key, const std::string& language) const {
        const ordered_json meta = master_.value("@" + key, ordered_json::object());
        if (language == "en") return master_.at(key).get<std::string>();
        const ordered_json& own = files_.at(language);
        if (own.contains(key)) return own.at(key).get<std::string>();
        if (meta.value("sameInAllLanguages", false)) return master_.at(key).get<std::string>();
        // The other key is resolved in the same language and by the same order, so it may itself
        // be derived. Keys must not refer to each other in a circle, or the recursion would not
        // end.
        if (const std::string alias = aliasOf(meta, language); !alias.empty()) return text(alias, language);
        if (meta.contains("toolkitLabel")) {
            return toolkit_.at(language).at(meta.at("toolkitLabel").get<std::string>()).get<std::string>();
        }
        // Starts over with zh, whose own text, alias or label then applies. It comes last so that
        // whatever zh_TW is given directly is preferred.
        if (language == "zh_TW") return text(key, "zh");
        // Records the failure and lets the calling test go on with an empty text, so one run can
        // report several such keys.
        ADD_FAILURE() << key << " has no " << language << " text";
        return {};
    }

private:
    // Returns the key whose text is borrowed, or an empty string for none. A plain string applies
    // to all languages; in an object the language's entry beats "*". With {"*": "a", "fr": "b"},
    // fr borrows from b and de from a.
    static std::string aliasOf(const ordered_json& meta, const std::string& language) {
        if (!meta.contains("textsOf")) return {};
        const ordered_json& alias = meta.at("textsOf");
        if (alias.is_string()) return alias.get<std::string>();
        const ordered_json* pick = alias.contains(language) ? &alias.at(language)
                                   : alias.contains("*")    ? &alias.at("*")
                                                            : nullptr;
        // Null is not a string, so a language set to null borrows nothing and does not fall back
        // to "*".
        return pick && pick->is_string() ? pick->get<std::string>() : std::string();
    }

    ordered_json master_;
    ordered_json toolkit_;
    std::map<std::string, ordered_json> files_;
};

// Built on the first call from a test, when kLanguages is already initialized, and then kept, so
// the files are parsed once. The tests only read it.
const SourceTexts& sources() {
    static const SourceTexts texts;
    return texts;
}

// The source text with each placeholder replaced by the argument the manifest passes.
QString withSampleArguments(const std::string& text, const ordered_json& placeholders) {
    QString out = QString::fromStdString(text);
    // Moves on for text placeholders as well, because the integer samples are picked by a
    // placeholder's place among all of them.
    int position = 0;
    for (const auto& [name, decl] : placeholders.items()) {
        const QString sample = decl.at("type") == "integer" ? QString::number(l10n::manifest::kIntSamples[position])
                                                            : l10n::manifest::sampleText(name.c_str());
        out.replace(QStringLiteral("{") + QString::fromStdString(name) + QStringLiteral("}"), sample);
        ++position;
    }
    return out;
}

// Every key in every language shows what the resource files give it (its own text, another
// key's, the toolkit's label, or the zh text in zh_TW), with each argument in the slot the
// language puts it.
TEST(CatalogLanguages, EveryTextIsTheSourceTextWithItsArgumentsInPlace) {
    const SourceTexts& src = sources();
    for (const std::string& language : kLanguages) {
        auto catalog = lookupAppLocalizations(localeOf(language));
        for (const auto& entry : l10n::manifest::kKeys) {
            const ordered_json meta = src.master().value("@" + std::string(entry.name), ordered_json::object());
            // The placeholder declarations come from the master for each language. A translation
            // may move the braces within its sentence, but the samples still follow the master's
            // order.
            const QString expected =
                withSampleArguments(src.text(entry.name, language), meta.value("placeholders", ordered_json::object()));
            // The accessor is called with the same samples that were put into the expected text,
            // so an argument in the wrong slot shows as a difference.
            EXPECT_EQ(entry.call(*catalog), expected) << language << " " << entry.name;
        }
    }
}

// Languages that reorder arguments, glue words around them or break lines between them.
TEST(CatalogLanguages, ArgumentsLandWhereEachLanguagePutsThem) {
    // One call and the full text it must give. The arguments are passed in the accessor's order,
    // while the expected text has the language's own: mailCandidate(1, 12) puts the 12 first in
    // Japanese.
    struct Case {
        const char* language;
        std::function<QString(const AppLocalizations&)> compose;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"ja", [](auto& l) { return l.mailCandidate(1, 12); }, u"12 件中 1 件目"_qs},
        {"zh", [](auto& l) { return l.mailCandidate(1, 12); }, u"第 1 笔，共 12 笔"_qs},
        {"tr", [](auto& l) { return l.exportPreviewMessage(1500, 4); },
         u"4 dosyada yaklaşık 1500 satır yazılacak. Devam edilsin mi?"_qs},
        {"tr", [](auto& l) { return l.importConfirmMessage(3, AnyArg(u"Yatırım")); },
         u"3 işlem içe aktarılsın mı? Hesap: Yatırım"_qs},
        {"ja", [](auto& l) { return l.importConfirmMessage(3, AnyArg(u"Main")); },
         u"3 件の取引を Main にインポートしますか？"_qs},
        {"ru", [](auto& l) { return l.exportPreviewMessage(1500, 4); },
         u"Будет записано строк: около 1500, файлов: 4. Продолжить?"_qs},
        {"ru", [](auto& l) { return l.importErrorInvalidValue(u"Количество", AnyArg(u"abc")); },
         u"Недопустимое значение поля «Количество»: abc"_qs},
        {"es", [](auto& l) { return l.importErrorCurrencyMismatch(AnyArg(u"USD"), AnyArg(u"EUR")); },
         u"La moneda del CSV, USD, no coincide con la moneda de la cuenta, EUR."_qs},
        {"pt", [](auto& l) { return l.dashboardTemplateApplied(u"Modelo de posições", u"Retrato"); },
         u"Modelo de posições aplicado (Retrato)."_qs},
        {"it", [](auto& l) { return l.dataSyncMarketCounts(7, 1, 2, 40); },
         u"Riusciti 7 · Non riusciti 1 · Saltati 2\nQuotazioni 40"_qs},
        {"tr", [](auto& l) { return l.dashboardHoldingsRiskThresholdSummary(u"%10", u"%20", u"%35"); },
         u"Düşük < %10 · Orta %10–%20 · Yüksek %20–%35 · Aşırı ≥ %35"_qs},
        // A negative count is written as given, and a text argument with braces is not a placeholder.
        {"it", [](auto& l) { return l.pinLockedOut(-5); }, u"Troppi tentativi. Riprova tra -5 s."_qs},
        {"ru", [](auto& l) { return l.networkCheckFailure(u"{reason}"); }, u"Ошибка подключения: {reason}"_qs},
        // French takes a no-break space before high punctuation, also next to an argument.
        {"fr", [](auto& l) { return l.networkCheckFailure(u"timeout"); }, u"Échec de la connexion\u00a0: timeout"_qs},
        {"fr", [](auto& l) { return l.importConfirmMessage(3, AnyArg(u"Main")); },
         u"Importer 3 transactions dans Main\u00a0?"_qs},
        {"fr", [](auto& l) { return l.pinLockedOut(-5); }, u"Trop de tentatives. Réessayez dans -5\u00a0s."_qs},
    };
    for (const Case& c : cases) {
        auto catalog = lookupAppLocalizations(localeOf(c.language));
        EXPECT_EQ(c.compose(*catalog), c.expected) << c.language;
    }
}

// French puts a no-break space, never a plain one, before ":", "?", "!" and ";", so a line
// never breaks in front of them.
TEST(CatalogLanguages, FrenchHasNoPlainSpaceBeforeHighPunctuation) {
    const SourceTexts& src = sources();
    const QRegularExpression plainSpaceBefore(QStringLiteral(" [:?!;]"));
    for (const auto& entry : l10n::manifest::kKeys) {
        const QString text = QString::fromStdString(src.text(entry.name, "fr"));
        EXPECT_FALSE(text.contains(plainSpaceBefore)) << entry.name << ": " << text.toStdString();
    }
}

// Turkish suffixes follow the sound of the word they join, which the catalog cannot know for an
// argument: no text glues a suffix (or an apostrophe and one) onto a placeholder.
TEST(CatalogLanguages, TurkishGluesNoSuffixOntoAnArgument) {
    const SourceTexts& src = sources();
    // Matches a closing brace followed by a letter, with or without a straight or curly apostrophe
    // between them. "{a}de" and "{a}'de" are caught; "{a} de" is not, since a space separates the
    // words.
    const QRegularExpression glued(QStringLiteral("\\}['’]?\\p{L}"));
    for (const auto& entry : l10n::manifest::kKeys) {
        const QString text = QString::fromStdString(src.text(entry.name, "tr"));
        EXPECT_FALSE(text.contains(glued)) << entry.name << ": " << text.toStdString();
    }
}

// A count pair written "{a}/{b}" in English keeps the slash with no blanks in every language.
TEST(CatalogLanguages, CountPairsKeepTheirSlashInEveryLanguage) {
    const SourceTexts& src = sources();
    // Two placeholders with nothing but a slash between them, so "{a}/{b}" matches and "{a} / {b}"
    // does not.
    const QRegularExpression pair(QStringLiteral("\\{[A-Za-z0-9]+\\}/\\{[A-Za-z0-9]+\\}"));
    int pairs = 0;
    for (const auto& entry : l10n::manifest::kKeys) {
        const QString english = QString::fromStdString(src.text(entry.name, "en"));
        const QRegularExpressionMatch match = pair.match(english);
        if (!match.hasMatch()) continue;
        ++pairs;
        for (const std::string& language : kLanguages) {
            // Looks for the English pair exactly as captured, names included, so a translation
            // that swaps the two counts fails as well as one that adds blanks.
            EXPECT_TRUE(QString::fromStdString(src.text(entry.name, language)).contains(match.captured()))
                << language << " " << entry.name;
        }
    }
    // Keeps the loop from passing without having checked anything, for instance if the pattern
    // stopped matching the way placeholders are written.
    EXPECT_GE(pairs, 2);
    for (const std::string& language : kLanguages) {
        auto l = lookupAppLocalizations(localeOf(language));
        // The loop above reads source texts only; these calls show that the composed texts keep
        // the slash too.
        EXPECT_TRUE(l->dashboardMonthlyFlowSelectedAccounts(3, 12).contains(u"3/12")) << language;
        EXPECT_TRUE(l->dashboardSelectedAccounts(3, 12).contains(u"3/12")) << language;
    }
}

// Collapse, close and hide are three different actions, and must read differently in a language.
TEST(CatalogLanguages, CollapseCloseAndHideDifferInEveryLanguage) {
    for (const std::string& language : kLanguages) {
        auto l = lookupAppLocalizations(localeOf(language));
        auto toolkit = l10n::ToolkitLocalizations::forLocale(localeOf(language));
        // A set drops duplicates, so its size is 3 only if all three texts differ.
        const std::set<QString> app = {l->commonCollapse(), l->commonClose(), l->commonHide()};
        EXPECT_EQ(app.size(), 3u) << language << ": " << l->commonCollapse().toStdString() << " / "
                                  << l->commonClose().toStdString() << " / " << l->commonHide().toStdString();
        // The toolkit's collapse label comes from another source than the set above, so it is
        // compared on its own with the texts it could be mistaken for.
        EXPECT_NE(toolkit->collapseLabel(), toolkit->closeButtonLabel()) << language;
        EXPECT_NE(toolkit->collapseLabel(), l->commonHide()) << language;
    }
}

// Terms a review of the catalog replaced (see the glossaries): none may come back in a text.
TEST(CatalogLanguages, RetiredTermsStayRetired) {
    const SourceTexts& src = sources();
    // Terms are matched as parts of a text, with case taken into account. Several are cut before
    // the ending so that inflected forms are found too: "bacağ" matches whatever suffix follows.
    // The Russian term for a target group appears four times because the ending of its adjective
    // changes inside the phrase, where cutting the end does not help.
    const std::vector<std::pair<std::string, QString>> retired = {
        {"ru", u"П/У"_qs},
        {"ru", u"мягко удал"_qs},
        {"de", u"vorläufig gelöscht"_qs},
        {"de", u"Geschäftsdaten"_qs},
        {"ja", u"業務データ"_qs},
        {"ko", u"업무 데이터"_qs},
        {"tr", u"geçici olarak sil"_qs},
        {"tr", u"Birleşme"_qs},
        {"pt", u"Receita"_qs},
        {"it", u"Nuovo titolo"_qs},
        {"it", u"classe di attivo"_qs},
        {"zh_TW", u"稅金"_qs},
        {"zh_TW", u"幣種"_qs},
        {"de", u"Zielgruppe"_qs},
        {"it", u"P/L"_qs},
        {"ru", u"Частный капитал"_qs},
        {"ru", u"целевая групп"_qs},
        {"ru", u"целевой групп"_qs},
        {"ru", u"целевую групп"_qs},
        {"ru", u"целевые групп"_qs},
        {"tr", u"Girişim sermayesi"_qs},
        {"tr", u"bacağ"_qs},
        {"tr", u"ileri taşın"_qs},
        {"pt", u"Títulos e valores mobiliários"_qs},
    };
    for (const auto& [language, term] : retired) {
        for (const auto& entry : l10n::manifest::kKeys) {
            // The import's currency label keeps the term its table gives.
            if (std::string(entry.name) == "importFieldLabelCurrency") continue;
            // src.text follows aliases, toolkit labels and the zh fallback, so a term is also
            // found where a key merely borrows it, and one source text can fail under several
            // keys.
            EXPECT_FALSE(QString::fromStdString(src.text(entry.name, language)).contains(term))
                << language << " " << entry.name << " still says " << term.toStdString();
        }
    }
}

// Texts a native review corrected: each keeps the words that carry its meaning and never again
// says what it said wrongly.
TEST(CatalogLanguages, ReviewedTextsKeepTheirMeaning) {
    // Each key in a row must contain all the required pieces and none of the forbidden ones. An
    // empty list skips that half of the check. Only these fragments are fixed, so the rest of a
    // sentence can be reworded freely.
    struct Row {
        const char* language;
        std::vector<const char*> keys;
        std::vector<QString> forbidden;
        std::vector<QString> required;
    };
    // Shared by the German and Russian rows, so both languages are checked on the same keys.
    const std::vector<const char*> targetGroupKeys = {"widgetTargetGroupNew",
                                                      "widgetTargetGroupCreateConfirm",
                                                      "widgetTargetGroupCreateMessage",
                                                      "widgetTargetGroupCreateTitle",
                                                      "widgetTargetGroupNewId",
                                                      "dashboardTemplateTargetGroupNote",
                                                      "dashboardTemplateTargetGroupTitle"};
    // Matching is case-sensitive and by substring, which decides how a word is written here.
    // "ağlık" leaves out its first letter to match both "Sağlık" and "sağlık", and "desejad"
    // covers either gender. "Zielgruppe" can be forbidden beside the required "Zielwertgruppe"
    // because the longer word does not contain it. Placeholders stay in braces, as in "Операций:
    // {count}".
    const std::vector<Row> rows = {
        // Dispose of, not withdraw.
        {"ru", {"realizedGainsEmptyMessage"}, {u"выведите"_qs}, {u"спишите"_qs}},
        // Discard deletes; ignore keeps.
        {"tr", {"cloudSyncDiscard"}, {u"Yok say"_qs}, {u"Sil"_qs}},
        {"tr", {"healthIgnore"}, {u"Sil"_qs}, {u"yok say"_qs}},
        // A group of target values, not a marketing audience.
        {"de", targetGroupKeys, {u"Zielgruppe"_qs}, {u"Zielwertgruppe"_qs}},
        {"ru", targetGroupKeys, {u"целев"_qs}, {u"групп"_qs, u"целей"_qs}},
        // Private equity, not venture capital or "private capital".
        {"ru", {"instrumentsPrivateEquity"}, {u"Частный"_qs}, {u"Прямые инвестиции"_qs}},
        {"tr", {"instrumentsPrivateEquity"}, {u"Girişim"_qs}, {u"Özel sermaye"_qs}},
        // Conflicting exchange rates, not currency wars.
        {"ru",
         {"fxConflictsTitle", "fxConflictsEmpty"},
         {u"Валютные конфликты"_qs, u"валютных конфликтов"_qs},
         {u"валютных курсов"_qs}},
        // A limit on transactions, not on trades.
        {"ru", {"dashboardMonthlyFlowLimitAmount"}, {u"сделок"_qs}, {u"по операциям"_qs}},
        // Statuses in a column beside "conflict" and "invalid", not commands.
        {"es", {"quoteImportStatusCreate"}, {u"crear"_qs}, {u"nueva"_qs}},
        {"es", {"quoteImportStatusUpdate"}, {u"actualizar"_qs}, {u"actualización"_qs}},
        {"es", {"quoteImportStatusSkip"}, {u"omitir"_qs}, {u"omitida"_qs}},
        {"it", {"quoteImportStatusCreate"}, {u"crea"_qs}, {u"nuova"_qs}},
        {"it", {"quoteImportStatusUpdate"}, {}, {u"aggiornamento"_qs}},
        {"it", {"quoteImportStatusSkip"}, {}, {u"saltata"_qs}},
        {"pt", {"quoteImportStatusCreate"}, {u"criar"_qs}, {u"nova"_qs}},
        {"pt", {"quoteImportStatusUpdate"}, {u"atualizar"_qs}, {u"atualização"_qs}},
        {"pt", {"quoteImportStatusSkip"}, {u"ignorar"_qs}, {u"ignorada"_qs}},
        {"tr", {"quoteImportStatusCreate"}, {u"oluştur"_qs}, {u"yeni"_qs}},
        {"tr", {"quoteImportStatusUpdate"}, {}, {u"güncelleme"_qs}},
        {"tr", {"quoteImportStatusSkip"}, {}, {u"atlanan"_qs}},
        {"de", {"quoteImportStatusUpdate"}, {u"aktualisieren"_qs}, {u"Aktualisierung"_qs}},
        {"de", {"quoteImportStatusSkip"}, {u"überspringen"_qs}, {u"übersprungen"_qs}},
        // One term per language.
        {"it",
         {"dashboardHoldingsPnlWidgetTitle", "dashboardHoldingsUnrealized", "dashboardDataOverviewMetricRealizedGain"},
         {u"P/L"_qs},
         {u"P&L"_qs}},
        {"pt", {"accountDetailCashTarget"}, {u"desejad"_qs}, {u"Meta"_qs}},
        {"pt",
         {"dashboardPnlStatisticsLineBenchmark", "dashboardPnlStatisticsBenchmark", "reportsBenchmarkAdd"},
         {},
         {u"Índice de referência"_qs}},
        {"pt", {"reportsBenchmarkReturn"}, {}, {u"índice de referência"_qs}},
        {"pt", {"dataSyncMarketCounts", "settingsSyncSummary"}, {u"Ignoradas"_qs, u"ignorados"_qs}, {u"Ignorados"_qs}},
        // Natural and short enough for their place.
        {"es", {"dashboardKeepAllLocal"}, {u"todo lo local"_qs}, {u"versiones locales"_qs}},
        {"it", {"dashboardKeepAllLocal"}, {u"tutto il locale"_qs}, {u"versioni locali"_qs}},
        {"tr", {"dashboardKeepAllLocal"}, {u"Tümünde"_qs}, {u"yerel sürümleri"_qs}},
        {"pt", {"instrumentsBond"}, {u"Título"_qs}, {u"Renda fixa"_qs}},
        {"pt", {"typeSecurities"}, {u"Títulos"_qs}, {u"Valores mobiliários"_qs}},
        {"ru", {"importConfirmMessage"}, {u"("_qs, u"количество"_qs}, {u"Операций: {count}"_qs}},
        {"tr", {"activityPairCreate", "activityPairCreateHint"}, {u"bacağ"_qs}, {u"Karşı işlemi"_qs}},
        {"tr", {"reportsMissingQuotes"}, {u"ileri"_qs}, {u"son bilinen değer"_qs}},
        {"tr", {"settingsQuoteHealth"}, {u"sağlığı"_qs}, {u"durumu"_qs}},
        {"tr", {"healthCenterTitle", "dataSourcesSubtitle"}, {u"ağlık"_qs}, {}},
        {"tr", {"fxConflictsTitle", "fxConflictsEmpty"}, {}, {u"Döviz kuru"_qs}},
        {"de", {"dashboardKeepAllLocal"}, {}, {u"lokalen Versionen"_qs}},
        {"ru", {"dashboardKeepAllLocal"}, {u"всё локальное"_qs}, {u"локальные версии"_qs}},
        {"tr", {"mailMailLimitsUnread"}, {u"tutulacak sayı"_qs}, {u"okunmamış"_qs}},
        {"tr", {"activitySubtypeBonus"}, {u"/"_qs, u"Bedelsiz"_qs}, {u"İkramiye"_qs}},
        // Counts stand after a label and a colon, so a count of 1 never meets a plural.
        {"es", {"quoteImportDone"}, {}, {u"Cotizaciones importadas: {count}"_qs}},
        {"it", {"quoteImportDone"}, {}, {u"Quotazioni importate: {count}"_qs}},
        {"pt", {"quoteImportDone"}, {}, {u"Cotações importadas: {count}"_qs}},
    };
    const SourceTexts& src = sources();
    for (const Row& row : rows) {
        for (const char* key : row.keys) {
            const QString text = QString::fromStdString(src.text(key, row.language));
            for (const QString& word : row.forbidden) {
                EXPECT_FALSE(text.contains(word))
                    << row.language << " " << key << " says " << word.toStdString() << ": " << text.toStdString();
            }
            for (const QString& word : row.required) {
                EXPECT_TRUE(text.contains(word))
                    << row.language << " " << key << " lacks " << word.toStdString() << ": " << text.toStdString();
            }
        }
    }
    // A filter chip reads as the mail filter's "All".
    auto es = lookupAppLocalizations(localeOf("es"));
    EXPECT_EQ(es->commonAll(), es->mailFilterAll());
}

// The tracking-mode hint quotes each option by the label the form shows for it.
TEST(CatalogLanguages, TrackingModeHintNamesTheOptionsAsShown) {
    // All languages but English. The labels are read from the same catalog as the hint, so
    // rewording an option in one language means rewording its hint as well.
    for (const std::string language : {"de", "es", "fr", "it", "ja", "ko", "pt", "ru", "tr", "zh", "zh_TW"}) {
        auto l = lookupAppLocalizations(localeOf(language));
        EXPECT_TRUE(l->accountsTrackingModeHint().contains(l->accountsTrackingTransactions()))
            << language << ": " << l->accountsTrackingModeHint().toStdString();
        EXPECT_TRUE(l->accountsTrackingModeHint().contains(l->accountsTrackingHoldings()))
            << language << ": " << l->accountsTrackingModeHint().toStdString();
    }
}

// The catalog has no plural forms: in es, it and pt no count is followed by a word that would
// agree with it ("1 cotações importadas"), only by a unit symbol or a word that never inflects.
TEST(CatalogLanguages, NoPluralFollowsACountInRomanceLanguages) {
    const SourceTexts& src = sources();
    // The words allowed directly after a count, by language. They are compared whole and with
    // their case, so "MB" is accepted and "mb" would not be.
    const std::map<std::string, std::set<QString>> invariant = {
        {"es", {u"s"_qs, u"MB"_qs, u"B"_qs, u"de"_qs}},
        {"it", {u"s"_qs, u"MB"_qs, u"byte"_qs, u"file"_qs, u"di"_qs}},
        {"pt", {u"s"_qs, u"MB"_qs, u"B"_qs, u"de"_qs}},
    };
    int counted = 0;
    for (const auto& [language, allowed] : invariant) {
        for (const auto& entry : l10n::manifest::kKeys) {
            const ordered_json meta = src.master().value("@" + std::string(entry.name), ordered_json::object());
            const QString text = QString::fromStdString(src.text(entry.name, language));
            const ordered_json placeholders = meta.value("placeholders", ordered_json::object());
            for (const auto& [name, decl] : placeholders.items()) {
                if (decl.at("type") != "integer") continue;
                // Counted before the text is searched, so this is the number of integer
                // placeholders looked at, not the number followed by a word.
                ++counted;
                // Captures the word that stands one plain space after the placeholder: "{a} MB"
                // yields "MB", while "{a}." and "{a}/{b}" yield nothing. The name goes into the
                // pattern unescaped, so it must hold no characters that are special in a regular
                // expression.
                const QRegularExpression followed(
                    QStringLiteral("\\{%1\\} (\\p{L}+)").arg(QString::fromStdString(name)));
                // A text may use the same placeholder more than once, so each occurrence is
                // checked.
                for (auto it = followed.globalMatch(text); it.hasNext();) {
                    const QString word = it.next().captured(1);
                    EXPECT_TRUE(allowed.count(word)) << language << " " << entry.name << ": " << text.toStdString();
                }
            }
        }
    }
    // Placeholders come from the master and are the same for the three languages, so 150 means at
    // least 50 integer placeholders in the catalog. With far fewer the test would prove little.
    EXPECT_GE(counted, 150);
}

// The ten labels of the CSV import's fields, as given for each language.
TEST(CatalogLanguages, ImportFieldLabelsAreTheGivenTexts) {
    using Getter = QString (AppLocalizations::*)() const;
    // The label is a pointer to the accessor, which lets one loop call all of them. The texts are
    // matched with languages by position alone.
    struct Row {
        Getter label;
        std::vector<QString> texts;  // en, de, es, fr, it, ja, ko, pt, ru, tr, zh, zh_TW
    };
    // Fixes the meaning of each position in texts: index 2 is es, so the fee row expects
    // "Comisión" there. It starts with en and so differs from kLanguages. A new language needs an
    // entry here and one at the same index in each row.
    const std::vector<std::string> order = {"en", "de", "es", "fr", "it", "ja", "ko", "pt", "ru", "tr", "zh", "zh_TW"};
    // Every row needs twelve texts, as the index below is not checked. The zh_TW currency label is
    // "幣種", a term RetiredTermsStayRetired bans elsewhere, which is why that test skips this key.
    const std::vector<Row> rows = {
        {&AppLocalizations::importFieldLabelType,
         {u"Type"_qs, u"Typ"_qs, u"Tipo"_qs, u"Type"_qs, u"Tipo"_qs, u"種類"_qs, u"유형"_qs, u"Tipo"_qs, u"Тип"_qs,
          u"Tür"_qs, u"类型"_qs, u"類型"_qs}},
        {&AppLocalizations::importFieldLabelSubtype,
         {u"Subtype"_qs, u"Subtyp"_qs, u"Subtipo"_qs, u"Sous-type"_qs, u"Sottotipo"_qs, u"サブタイプ"_qs,
          u"하위 유형"_qs, u"Subtipo"_qs, u"Подтип"_qs, u"Alt tür"_qs, u"子类型"_qs, u"子類型"_qs}},
        {&AppLocalizations::importFieldLabelQuantity,
         {u"Quantity"_qs, u"Menge"_qs, u"Cantidad"_qs, u"Quantité"_qs, u"Quantità"_qs, u"数量"_qs, u"수량"_qs,
          u"Quantidade"_qs, u"Количество"_qs, u"Miktar"_qs, u"数量"_qs, u"數量"_qs}},
        {&AppLocalizations::importFieldLabelUnitPrice,
         {u"Price"_qs, u"Preis"_qs, u"Precio"_qs, u"Prix"_qs, u"Prezzo"_qs, u"価格"_qs, u"가격"_qs, u"Preço"_qs,
          u"Цена"_qs, u"Fiyat"_qs, u"价格"_qs, u"價格"_qs}},
        {&AppLocalizations::importFieldLabelAmount,
         {u"Amount"_qs, u"Betrag"_qs, u"Importe"_qs, u"Montant"_qs, u"Importo"_qs, u"金額"_qs, u"금액"_qs, u"Valor"_qs,
          u"Сумма"_qs, u"Tutar"_qs, u"金额"_qs, u"金額"_qs}},
        {&AppLocalizations::importFieldLabelFee,
         {u"Fee"_qs, u"Gebühr"_qs, u"Comisión"_qs, u"Frais"_qs, u"Commissione"_qs, u"手数料"_qs, u"수수료"_qs,
          u"Taxa"_qs, u"Комиссия"_qs, u"Ücret"_qs, u"费用"_qs, u"費用"_qs}},
        {&AppLocalizations::importFieldLabelTax,
         {u"Tax"_qs, u"Steuer"_qs, u"Impuesto"_qs, u"Impôt"_qs, u"Imposta"_qs, u"税金"_qs, u"세금"_qs, u"Imposto"_qs,
          u"Налог"_qs, u"Vergi"_qs, u"税费"_qs, u"稅費"_qs}},
        {&AppLocalizations::importFieldLabelCurrency,
         {u"Currency"_qs, u"Währung"_qs, u"Moneda"_qs, u"Devise"_qs, u"Valuta"_qs, u"通貨"_qs, u"통화"_qs, u"Moeda"_qs,
          u"Валюта"_qs, u"Para birimi"_qs, u"币种"_qs, u"幣種"_qs}},
        {&AppLocalizations::importFieldLabelInstrumentType,
         {u"Instrument type"_qs, u"Instrumenttyp"_qs, u"Tipo de instrumento"_qs, u"Type d'instrument"_qs,
          u"Tipo di strumento"_qs, u"銘柄の種類"_qs, u"상품 유형"_qs, u"Tipo de instrumento"_qs, u"Тип инструмента"_qs,
          u"Enstrüman türü"_qs, u"标的类型"_qs, u"標的類型"_qs}},
        {&AppLocalizations::importFieldLabelAccount,
         {u"Account"_qs, u"Konto"_qs, u"Cuenta"_qs, u"Compte"_qs, u"Conto"_qs, u"口座"_qs, u"계좌"_qs, u"Conta"_qs,
          u"Счёт"_qs, u"Hesap"_qs, u"账户"_qs, u"帳戶"_qs}},
    };
    for (std::size_t i = 0; i < order.size(); ++i) {
        auto catalog = lookupAppLocalizations(localeOf(order[i]));
        for (const Row& row : rows) {
            // The inner parentheses are required, since a call binds tighter than ".*". On failure
            // the English text, texts[0], names the row.
            EXPECT_EQ(((*catalog).*row.label)(), row.texts[i]) << order[i] << " " << row.texts[0].toStdString();
        }
        // An import run's row details show the same fields under the same labels.
        EXPECT_EQ(catalog->importRowType(), catalog->importFieldLabelType()) << order[i];
        EXPECT_EQ(catalog->importRowQuantity(), catalog->importFieldLabelQuantity()) << order[i];
        EXPECT_EQ(catalog->importRowAmount(), catalog->importFieldLabelAmount()) << order[i];
        EXPECT_EQ(catalog->importRowFee(), catalog->importFieldLabelFee()) << order[i];
        EXPECT_EQ(catalog->importRowAccount(), catalog->importFieldLabelAccount()) << order[i];
    }
}

}  // namespace
}  // namespace qv
