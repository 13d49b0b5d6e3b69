/*
 * Checks which catalog a locale gets, how scopes hand catalogs to widgets, and what the composed
 * messages look like. The lookup tests compare the dynamic type of the returned object, while the
 * scope tests build small widget trees and ask for resources before and after a locale, delegate
 * or scope changes. A delegate whose loads are completed by hand stands in for slow loading, so
 * the order in which results arrive is under the test's control. The composition tests compare
 * finished texts, and the last test compares storage addresses instead of texts.
 */
#include "l10n/generated/app_localizations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHash>
#include <QPromise>
#include <QSignalSpy>
#include <QWidget>

#include <limits>
#include <typeindex>
#include <typeinfo>

#include "l10n/app_localizations_delegate.h"
#include "l10n/locale.h"
#include "l10n/localization_error.h"
#include "l10n/localizations_scope.h"
#include "l10n/message_args.h"
#include "l10n/toolkit_localizations.h"

namespace qv {
namespace {

using l10n::Locale;

// One locale and the catalog class it must give. std::type_index is used because, unlike
// std::type_info, it can be copied into a struct.
struct LookupCase {
    const char16_t* language;
    const char16_t* country;
    const char16_t* script;
    std::type_index expected;
};

// Chinese with country TW gives the Traditional catalog, with or without a script. The script Hant
// alone does not, and neither do HK and MO: they all get the Simplified one. For the other
// languages the country changes nothing, so en_GB and en_US share a catalog.
TEST(LookupAppLocalizations, PicksTheCatalogByLanguageAndOnlyChineseLooksAtTheCountry) {
    const LookupCase cases[] = {
        {u"de", u"", u"", typeid(AppLocalizationsDe)},     {u"en", u"", u"", typeid(AppLocalizationsEn)},
        {u"en", u"US", u"", typeid(AppLocalizationsEn)},   {u"en", u"GB", u"", typeid(AppLocalizationsEn)},
        {u"es", u"MX", u"", typeid(AppLocalizationsEs)},   {u"fr", u"CA", u"", typeid(AppLocalizationsFr)},
        {u"it", u"", u"", typeid(AppLocalizationsIt)},     {u"ja", u"JP", u"", typeid(AppLocalizationsJa)},
        {u"ko", u"KR", u"", typeid(AppLocalizationsKo)},   {u"pt", u"BR", u"", typeid(AppLocalizationsPt)},
        {u"ru", u"", u"", typeid(AppLocalizationsRu)},     {u"tr", u"", u"", typeid(AppLocalizationsTr)},
        {u"zh", u"TW", u"", typeid(AppLocalizationsZhTw)}, {u"zh", u"TW", u"Hant", typeid(AppLocalizationsZhTw)},
        {u"zh", u"", u"", typeid(AppLocalizationsZh)},     {u"zh", u"CN", u"", typeid(AppLocalizationsZh)},
        {u"zh", u"HK", u"", typeid(AppLocalizationsZh)},   {u"zh", u"MO", u"", typeid(AppLocalizationsZh)},
        {u"zh", u"", u"Hant", typeid(AppLocalizationsZh)},
    };
    for (const LookupCase& c : cases) {
        const Locale locale(c.language, c.country, c.script);
        auto catalog = lookupAppLocalizations(locale);
        // ASSERT rather than EXPECT: it ends the test before a null catalog would be dereferenced
        // in the next line.
        ASSERT_NE(catalog, nullptr);
        // typeid of the dereferenced pointer names the concrete class, not the AppLocalizations
        // base.
        EXPECT_EQ(std::type_index(typeid(*catalog)), c.expected) << locale.toString().toStdString();
    }
}

TEST(LookupAppLocalizations, TraditionalChineseSpecialisesSimplified) {
    auto tw = lookupAppLocalizations(Locale(u"zh", u"TW"));
    // The cast succeeds only if the Traditional class derives from the Simplified one, which is
    // how a text it does not override falls back to Simplified.
    EXPECT_NE(dynamic_cast<const AppLocalizationsZh*>(tw.get()), nullptr);
    auto zh = lookupAppLocalizations(Locale(u"zh"));
    // A key without a Traditional Chinese text of its own shows the Simplified one exactly.
    EXPECT_EQ(tw->commonDate(), zh->commonDate());
    EXPECT_EQ(tw->dataSyncBannerSyncing(), zh->dataSyncBannerSyncing());
    // The counterpart to the two equal texts above: this key does have a Traditional wording.
    EXPECT_NE(tw->marketColorUpdated(), zh->marketColorUpdated());
    // commonUnexpectedError reads like failureUnknown everywhere but in Simplified Chinese, so the
    // Traditional catalog takes its own failureUnknown text rather than the Simplified sentence.
    EXPECT_EQ(tw->commonUnexpectedError(), tw->failureUnknown());
    EXPECT_NE(zh->commonUnexpectedError(), zh->failureUnknown());
    // Follows from the two checks before it only if the failureUnknown texts don't happen to cross
    // over, so it is checked directly.
    EXPECT_NE(tw->commonUnexpectedError(), zh->commonUnexpectedError());
}

// The three cases are a language alone, one with a country and one with a script too. The quoted
// name is whatever toString gives, with the script ahead of the country, as in sr_Latn_RS.
TEST(LookupAppLocalizations, UnsupportedLocaleFailsWithTheLocaleBetweenQuotes) {
    const Locale cases[] = {Locale(u"nl"), Locale(u"nl", u"BE"), Locale(u"sr", u"RS", u"Latn")};
    for (const Locale& locale : cases) {
        try {
            lookupAppLocalizations(locale);
            // Reached only when the lookup did not throw. FAIL returns from the test, so the
            // remaining locales are not tried.
            FAIL() << "no error for " << locale.toString().toStdString();
        } catch (const l10n::LocalizationError& e) {
            const std::string expected = "AppLocalizations.delegate failed to load unsupported locale \"" +
                                         locale.toString().toStdString() +
                                         "\". This is likely an issue with the localizations generation tool.";
            // Only the beginning is compared word for word; the size check below merely requires
            // that more text follows.
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
            EXPECT_GT(std::string(e.what()).size(), expected.size()) << "the closing request sentence is missing";
        }
    }
}

// Old codes are replaced when the Locale is built, so the lookup sees the new ones: iw becomes he
// and in becomes id, neither of which has a catalog. fromTag accepts hyphens as well as
// underscores.
TEST(Locale, ReplacesDeprecatedCodesSoNoneBecomesSupported) {
    EXPECT_EQ(Locale(u"iw").languageCode(), u"he");
    EXPECT_EQ(Locale(u"in").languageCode(), u"id");
    EXPECT_EQ(Locale(u"zh", u"ZR").countryCode(), u"CD");
    EXPECT_EQ(Locale(u"zh", u"TW", u"Hant").toString(), u"zh_Hant_TW");
    EXPECT_EQ(Locale::fromTag(u"zh-Hant-TW"), Locale(u"zh", u"TW", u"Hant"));
    EXPECT_EQ(Locale::fromTag(u"pt_BR"), Locale(u"pt", u"BR"));
    try {
        lookupAppLocalizations(Locale(u"iw", u"IL"));
        FAIL();
    } catch (const l10n::LocalizationError& e) {
        // The error names he_IL although the caller asked for iw_IL, since the replacement came
        // first.
        EXPECT_NE(std::string(e.what()).find("\"he_IL\""), std::string::npos) << e.what();
    }
}

TEST(AppLocalizationsDelegate, SupportsElevenLanguagesLoadsSynchronouslyAndNeverReloads) {
    const auto& delegate = AppLocalizations::delegate();
    for (const char16_t* code : {u"de", u"en", u"es", u"fr", u"it", u"ja", u"ko", u"pt", u"ru", u"tr", u"zh"}) {
        // The odd country and script are there to show that support is decided by the language
        // code alone.
        EXPECT_TRUE(delegate.isSupported(Locale(code, u"XX", u"Zzzz")));
    }
    EXPECT_FALSE(delegate.isSupported(Locale(u"nl")));
    EXPECT_FALSE(delegate.isSupported(Locale(u"he")));

    auto future = delegate.load(Locale(u"zh", u"TW"));
    // Has to hold before result is called, because result would wait for a future that is not
    // finished.
    ASSERT_TRUE(future.isFinished());
    EXPECT_EQ(std::type_index(typeid(*future.result())), std::type_index(typeid(AppLocalizationsZhTw)));
    // Each load makes a new catalog.
    EXPECT_NE(delegate.load(Locale(u"en")).result(), delegate.load(Locale(u"en")).result());

    // The exception leaves load itself; no future has to be read to see it.
    EXPECT_THROW(delegate.load(Locale(u"nl")), l10n::LocalizationError);

    const AppLocalizationsDelegate other;
    EXPECT_FALSE(delegate.shouldReload(other));
    // The answer is the same for a different instance and for the delegate compared with itself.
    EXPECT_FALSE(delegate.shouldReload(delegate));
}

// zh_TW stands last, after plain zh, matching the place of its catalog in the lookup table. The
// loop then checks that the delegate accepts each locale the list offers.
TEST(AppLocalizations, SupportedLocalesInTheirFixedOrder) {
    const auto& locales = AppLocalizations::supportedLocales();
    QStringList names;
    for (const Locale& l : locales) names << l.toString();
    EXPECT_EQ(names.join(u','), u"de,en,es,fr,it,ja,ko,pt,ru,tr,zh,zh_TW");
    for (const Locale& l : locales) EXPECT_TRUE(AppLocalizations::delegate().isSupported(l));
}

// Supplies the application's own delegate list, returned by value so that a test can append to its
// copy.
class ScopeTest : public ::testing::Test {
protected:
    l10n::LocalizationsScope::Delegates delegates() { return AppLocalizations::localizationsDelegates(); }
};

// Builds the chain root, page, label and places scopes at two heights, so that the same label gets
// its answer from different scopes as they come and go.
TEST_F(ScopeTest, OfFindsTheNearestScopeAndFailsClearlyWithoutOne) {
    QWidget root;
    auto* page = new QWidget(&root);
    auto* label = new QWidget(page);
    EXPECT_THROW(AppLocalizations::of(label), l10n::LocalizationsNotFound);
    // A null widget gets the same exception as a widget without a scope.
    EXPECT_THROW(AppLocalizations::of(nullptr), l10n::LocalizationsNotFound);

    auto* scope = new l10n::LocalizationsScope(&root, Locale(u"de"), delegates());
    EXPECT_EQ(typeid(AppLocalizations::of(label)), typeid(AppLocalizationsDe));
    // The widget that carries the scope is itself covered, not just its descendants.
    EXPECT_EQ(typeid(AppLocalizations::of(&root)), typeid(AppLocalizationsDe));
    EXPECT_EQ(l10n::ToolkitLocalizations::of(label).cancelButtonLabel(), u"Abbrechen");

    // A nested scope answers for its subtree only.
    new l10n::LocalizationsScope(page, Locale(u"ja"), delegates());
    EXPECT_EQ(typeid(AppLocalizations::of(label)), typeid(AppLocalizationsJa));
    EXPECT_EQ(typeid(AppLocalizations::of(&root)), typeid(AppLocalizationsDe));

    delete scope;
    EXPECT_THROW(AppLocalizations::of(&root), l10n::LocalizationsNotFound);
    // The inner scope holds its own catalog, so the label still reads Japanese after the outer
    // scope is gone.
    EXPECT_EQ(typeid(AppLocalizations::of(label)), typeid(AppLocalizationsJa));
}

TEST_F(ScopeTest, ALocaleChangeLoadsANewCatalogAndTellsTheScreens) {
    QWidget root;
    auto* child = new QWidget(&root);
    auto* scope = new l10n::LocalizationsScope(&root, Locale(u"en"), delegates());
    QSignalSpy changed(scope, &l10n::LocalizationsScope::resourcesChanged);

    // Setting the locale already in force must not signal, or screens would refresh for nothing.
    scope->setLocale(Locale(u"en"));
    EXPECT_EQ(changed.count(), 0);

    scope->setLocale(Locale(u"zh", u"TW"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(typeid(AppLocalizations::of(child)), typeid(AppLocalizationsZhTw));
    EXPECT_EQ(l10n::ToolkitLocalizations::of(child).cancelButtonLabel(), u"取消");

    // Another instance of the same delegate does not reload: the catalog stays the same object.
    const AppLocalizations* before = &AppLocalizations::of(child);
    // Static, so the pointer given to the scope stays valid until after the widgets are destroyed.
    static const AppLocalizationsDelegate another;
    scope->setDelegates({&another, &l10n::ToolkitLocalizations::delegate()});
    EXPECT_EQ(&AppLocalizations::of(child), before);

    // A locale no delegate supports leaves nothing to find.
    scope->setLocale(Locale(u"nl"));
    EXPECT_THROW(AppLocalizations::of(child), l10n::LocalizationsNotFound);
}

// A delegate whose loads complete later, as a delegate reading files would.
struct Greeting {
    QString text;
};

// Each load returns a pending future and files its promise under the locale's text form. A test
// later calls finish with that same text to deliver the result, in whatever order it needs.
class DeferredGreetingDelegate final : public l10n::LocalizationsDelegate<Greeting> {
public:
    bool isSupported(const Locale&) const override { return true; }
    bool shouldReload(const l10n::LocalizationsDelegateBase&) const override { return false; }
    QFuture<std::shared_ptr<const Greeting>> load(const Locale& locale) const override {
        auto promise = std::make_shared<QPromise<std::shared_ptr<const Greeting>>>();
        // A QPromise has to be started before it reports results. The future stays unfinished
        // until finish is called.
        promise->start();
        promises[locale.toString()] = promise;
        return promise->future();
    }
    void finish(const QString& locale, const QString& text) const {
        // take removes the promise, so each load can be finished once. The locale must have a
        // pending load, because a missing key gives a null pointer that the next line would
        // dereference.
        auto promise = promises.take(locale);
        promise->addResult(std::make_shared<const Greeting>(Greeting{text}));
        promise->finish();
        // Lets work queued on the event loop run before the caller checks the scope; several
        // rounds also cover events that post further events.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }
    // Mutable because load and finish are const, yet both change the set of pending promises.
    mutable QHash<QString, std::shared_ptr<QPromise<std::shared_ptr<const Greeting>>>> promises;
};

TEST_F(ScopeTest, AsynchronousDelegatesKeepTheOldResourcesUntilTheNewOnesArrive) {
    QWidget root;
    const DeferredGreetingDelegate greetings;
    auto delegates = this->delegates();
    delegates.push_back(&greetings);
    auto* scope = new l10n::LocalizationsScope(&root, Locale(u"en"), delegates);
    QSignalSpy changed(scope, &l10n::LocalizationsScope::resourcesChanged);
    // With the first load still pending there is no older resource to fall back on, so the lookup
    // throws.
    EXPECT_THROW(l10n::LocalizationsScope::resourceOf<Greeting>(&root), l10n::LocalizationsNotFound);
    greetings.finish(u"en"_qs, u"Hello"_qs);
    EXPECT_EQ(l10n::LocalizationsScope::resourceOf<Greeting>(&root).text, u"Hello");
    EXPECT_EQ(changed.count(), 1);

    scope->setLocale(Locale(u"de"));
    // The German catalog itself loads at once, but the greeting is still pending. The scope swaps
    // its resources together, so the English catalog remains.
    EXPECT_EQ(typeid(AppLocalizations::of(&root)), typeid(AppLocalizationsEn)) << "swapped before all were in";
    scope->setLocale(Locale(u"fr"));  // supersedes the German load
    greetings.finish(u"de"_qs, u"Hallo"_qs);
    // The late German result belongs to a superseded load and must be dropped: the greeting stays
    // English while French is pending.
    EXPECT_EQ(l10n::LocalizationsScope::resourceOf<Greeting>(&root).text, u"Hello");
    greetings.finish(u"fr"_qs, u"Bonjour"_qs);
    EXPECT_EQ(l10n::LocalizationsScope::resourceOf<Greeting>(&root).text, u"Bonjour");
    EXPECT_EQ(typeid(AppLocalizations::of(&root)), typeid(AppLocalizationsFr));
    // One signal for English and one for French; the abandoned German load gave none.
    EXPECT_EQ(changed.count(), 2);
}

// Numbers carry no grouping marks: 1234567 never becomes 1,234,567, even in languages that would
// group it. Negative values keep a plain minus sign.
TEST(Composition, IntegersArePlainDigitsWhateverTheLanguage) {
    for (const Locale& locale : AppLocalizations::supportedLocales()) {
        auto l = lookupAppLocalizations(locale);
        const QString text = l->exportRestoreFileSize(1234567);
        EXPECT_TRUE(text.startsWith(u"1234567")) << text.toStdString();
        EXPECT_TRUE(l->dashboardPnlStatisticsQuoteCount(1250).contains(u"1250"));
        EXPECT_TRUE(l->cloudSyncCursor(-5).contains(u"-5"));
    }
    auto en = lookupAppLocalizations(Locale(u"en"));
    EXPECT_EQ(en->exportRestoreFileSize(1234567), u"1234567 bytes");
    // The smallest qint64 has no positive counterpart, so code that negated it before writing the
    // digits would overflow.
    EXPECT_EQ(en->importTooManyRows(std::numeric_limits<qint64>::min()), u"Too many rows (max -9223372036854775808).");
    EXPECT_EQ(en->cloudSyncLag(0), u"Behind: 0 events");
    EXPECT_EQ(en->dashboardMonthlyFlowSelectedAccounts(3, 12), u"3/12 accounts selected");
    // The sentence has no singular form; a count of 1 still reads "files".
    EXPECT_EQ(en->exportSavedCount(1), u"1 files exported.");
}

TEST(Composition, ArgumentsAreInsertedUnchangedAndMayRepeat) {
    auto en = lookupAppLocalizations(Locale(u"en"));
    EXPECT_EQ(en->dashboardHoldingsRiskThresholdSummary(u"10%", u"25%", u"40%"),
              u"Low < 10% · Medium 10%–25% · High 25%–40% · Extreme ≥ 40%");
    // Braces inside an argument are ordinary text: {model} comes out as typed and is not taken for
    // a placeholder.
    EXPECT_EQ(en->mailDeleteModelBody(u"My {model}"), u"Delete \"My {model}\"?");
    EXPECT_EQ(en->dataSyncMarketCounts(1, 2, 3, 4), u"Success 1 · Failed 2 · Skipped 3\nQuotes 4");
    // A null QString is inserted as no text, leaving the rest of the message, trailing space
    // included, as it is.
    EXPECT_EQ(en->networkCheckFailure(QString()), u"Connection failed: ");
    // Values shown by their text form.
    EXPECT_EQ(en->cloudSyncConflictEntity(l10n::AnyArg(u"account"), l10n::AnyArg(42)), u"account · 42");
    // AnyArg also takes narrow strings and numbers: the accented letter must survive the
    // conversion, and 2.5 must appear without padding zeros.
    EXPECT_EQ(en->cloudSyncErrorBanner(l10n::AnyArg("défaut")), u"Sync error: défaut");
    EXPECT_EQ(en->cloudSyncErrorBanner(l10n::AnyArg(2.5)), u"Sync error: 2.5");
    for (const Locale& locale : AppLocalizations::supportedLocales()) {
        auto l = lookupAppLocalizations(locale);
        // These three messages consist of signs and arguments without words, so one expected text
        // serves all the languages.
        EXPECT_EQ(l->dashboardHoldingsRiskThresholdAtLeast(l10n::AnyArg(u"40%")), u"≥ 40%");
        EXPECT_EQ(l->dashboardHoldingsRiskThresholdRange(l10n::AnyArg(u"1"), l10n::AnyArg(u"2")), u"1–2");
        EXPECT_EQ(l->cloudSyncConflictEntity(l10n::AnyArg(u"a"), l10n::AnyArg(u"b")), u"a · b");
    }
}

// Arguments are passed in one fixed order and each language's message decides where they appear.
// For (100, 3) English shows 100 first, while Korean and Turkish start with the 3 files.
TEST(Composition, LanguagesThatReorderArguments) {
    auto en = lookupAppLocalizations(Locale(u"en"));
    auto ko = lookupAppLocalizations(Locale(u"ko"));
    auto tr = lookupAppLocalizations(Locale(u"tr"));
    auto ja = lookupAppLocalizations(Locale(u"ja"));
    EXPECT_EQ(en->exportPreviewMessage(100, 3), u"About 100 rows across 3 files will be written. Continue?");
    EXPECT_EQ(ko->exportPreviewMessage(100, 3), u"3개 파일에 걸쳐 약 100개 행을 기록합니다. 계속할까요?");
    EXPECT_EQ(tr->exportPreviewMessage(100, 3), u"3 dosyada yaklaşık 100 satır yazılacak. Devam edilsin mi?");
    EXPECT_EQ(en->importConfirmMessage(3, l10n::AnyArg(u"Main")), u"Import 3 activities into Main?");
    EXPECT_EQ(ko->importConfirmMessage(3, l10n::AnyArg(u"Main")), u"Main에 활동 3개를 가져올까요?");
    EXPECT_EQ(en->mailCandidate(2, 5), u"2 of 5");
    // Japanese puts the total first: (2, 5) reads as "of 5, the 2nd".
    EXPECT_EQ(ja->mailCandidate(2, 5), u"5 件中 2 件目");
}

TEST(Composition, KoreanKeepsPositionFirstAndItsOwnSyncRetry) {
    auto ko = lookupAppLocalizations(Locale(u"ko"));
    // Unlike Japanese, Korean keeps the argument order, so (2, 5) shows the 2 first.
    EXPECT_EQ(ko->mailCandidate(2, 5), u"2 / 5");
    // Only Korean words the dead-letter retry differently from the common retry.
    EXPECT_NE(ko->cloudSyncRetry(), ko->commonRetry());
    for (const Locale& locale : AppLocalizations::supportedLocales()) {
        // Korean is left out because its two texts were just shown to differ.
        if (locale.languageCode() == u"ko") continue;
        auto l = lookupAppLocalizations(locale);
        EXPECT_EQ(l->cloudSyncRetry(), l->commonRetry());
    }
}

// Equal texts would not prove sharing, so the addresses of the character data are compared.
TEST(PlainKeys, ReturnStaticTextWithoutCopying) {
    auto de = lookupAppLocalizations(Locale(u"de"));
    const QString a = de->commonRetry();
    const QString b = de->commonRetry();
    // Both views share the one static text: nothing was allocated or copied.
    EXPECT_EQ(a.constData(), b.constData());
    // In Qt 6 isMutable is false when the string has no allocated data block behind it, as with a
    // string that refers to static text.
    EXPECT_FALSE(a.data_ptr().isMutable());
    // Catalog instances are interchangeable: another instance reads the same storage.
    auto de2 = lookupAppLocalizations(Locale(u"de"));
    EXPECT_EQ(de2->commonRetry().constData(), a.constData());
}

}  // namespace
}  // namespace qv
