/*
 * Picks the text catalog for a locale, composes messages from its table and lets a widget find the
 * catalog in force. Loading runs from the delegate's load to lookupAppLocalizations, which turns
 * the locale into an index and calls the maker at that place in kCatalogMakers, so the table must
 * keep the numbering of catalogIndex. The delegate and the two lists are function-local statics,
 * built on first use and shared by later callers.
 */
#include "l10n/generated/app_localizations.h"

#include <QList>

#include <iterator>

#include "l10n/app_localizations_delegate.h"
#include "l10n/locale.h"
#include "l10n/localization_error.h"
#include "l10n/localizations_scope.h"
#include "l10n/message_args.h"
#include "l10n/supported_languages.h"
#include "l10n/toolkit_localizations.h"

namespace qv {

AppLocalizations::~AppLocalizations() = default;

// The entry's offset and length cut one message out of the segments shared by the whole table. The
// index is used as given, so it must lie within the table's entries.
QString AppLocalizations::compose(int index, const QStringView* args) const {
    const l10n::TextSpan& t = table_->entries[index];
    return l10n::composeMessage(table_->segments + t.offset, t.length, args);
}

const AppLocalizations& AppLocalizations::of(const QWidget* widget) {
    return l10n::LocalizationsScope::resourceOf<AppLocalizations>(widget);
}

const l10n::LocalizationsDelegate<AppLocalizations>& AppLocalizations::delegate() {
    static const AppLocalizationsDelegate instance;
    return instance;
}

const QList<l10n::Locale>& AppLocalizations::supportedLocales() {
    static const QList<l10n::Locale> locales = {
        l10n::Locale(u"de"), l10n::Locale(u"en"), l10n::Locale(u"es"), l10n::Locale(u"fr"),
        l10n::Locale(u"it"), l10n::Locale(u"ja"), l10n::Locale(u"ko"), l10n::Locale(u"pt"),
        l10n::Locale(u"ru"), l10n::Locale(u"tr"), l10n::Locale(u"zh"), l10n::Locale(u"zh", u"TW"),
    };
    return locales;
}

const std::vector<const l10n::LocalizationsDelegateBase*>& AppLocalizations::localizationsDelegates() {
    static const std::vector<const l10n::LocalizationsDelegateBase*> delegates = {
        &delegate(), &l10n::ToolkitLocalizations::delegate()};
    return delegates;
}

namespace {

// Gives the catalogs one common signature, so that a plain array of function pointers can choose
// among them.
template <class Catalog>
std::unique_ptr<AppLocalizations> makeCatalog() {
    return std::make_unique<Catalog>();
}

// By catalog index: the languages in the order of supportedLocales, Traditional Chinese last.
using CatalogMaker = std::unique_ptr<AppLocalizations> (*)();
constexpr CatalogMaker kCatalogMakers[] = {
    makeCatalog<AppLocalizationsDe>, makeCatalog<AppLocalizationsEn>, makeCatalog<AppLocalizationsEs>,
    makeCatalog<AppLocalizationsFr>, makeCatalog<AppLocalizationsIt>, makeCatalog<AppLocalizationsJa>,
    makeCatalog<AppLocalizationsKo>, makeCatalog<AppLocalizationsPt>, makeCatalog<AppLocalizationsRu>,
    makeCatalog<AppLocalizationsTr>, makeCatalog<AppLocalizationsZh>, makeCatalog<AppLocalizationsZhTw>,
};
// Twelve makers fit a highest index of 11. A catalog added on one side alone stops the build, but
// a wrong order does not.
static_assert(std::size(kCatalogMakers) == l10n::kTraditionalChinese + 1);

}  // namespace

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const l10n::Locale& locale) {
    const int index = l10n::catalogIndex(locale);
    // An index outside the table, negative included, falls through to the throw.
    if (index >= 0 && index < static_cast<int>(std::size(kCatalogMakers))) return kCatalogMakers[index]();
    throw l10n::LocalizationError(
        "AppLocalizations.delegate failed to load unsupported locale \"" + locale.toString().toStdString() +
        "\". This is likely an issue with the localizations generation tool. Please file an issue with the "
        "makers of the localizations generation tool, with a reproducible sample app and the generator "
        "configuration that was used.");
}

bool AppLocalizationsDelegate::isSupported(const l10n::Locale& locale) const {
    return l10n::isSupportedLanguage(locale);
}

QFuture<std::shared_ptr<const AppLocalizations>> AppLocalizationsDelegate::load(const l10n::Locale& locale) const {
    // A failed lookup throws here, before there is a future to carry the error.
    std::shared_ptr<const AppLocalizations> catalog = lookupAppLocalizations(locale);
    return QtFuture::makeReadyFuture(std::move(catalog));
}

bool AppLocalizationsDelegate::shouldReload(const l10n::LocalizationsDelegateBase&) const {
    return false;
}

}  // namespace qv
