/*
 * Gives the translated label of an instrument type through a table of catalog getters, with ETF
 * answered before the lookup.
 */
#include "portfolio/presentation/asset_labels.h"

#include "core/domain/instrument_type.h"
#include "portfolio/presentation/catalog_text_table.h"

namespace qv {

QString instrumentTypeLabel(const AppLocalizations& l10n, InstrumentType type) {
    // "ETF" is the same word in every language.
    if (type == InstrumentType::etf) return QStringLiteral("ETF");
    using L = AppLocalizations;
    // One slot per type in enum order; the etf slot only keeps the later ones aligned.
    static constexpr std::array<CatalogText, 13> kTexts{
        &L::instrumentsEquity,        &L::instrumentsOther /* etf: not read */,
        &L::instrumentsFund,          &L::instrumentsBond,
        &L::instrumentsCrypto,        &L::instrumentsFx,
        &L::instrumentsPrivateEquity, &L::instrumentsProperty,
        &L::instrumentsVehicle,       &L::instrumentsCollectible,
        &L::instrumentsPreciousMetal, &L::instrumentsLiability,
        &L::instrumentsOther};
    // Stops the build when a type is added without a text. It compares counts only, so the order
    // needs checking by hand.
    static_assert(kTexts.size() == std::tuple_size_v<std::remove_cvref_t<decltype(allInstrumentTypes())>>);
    return catalogTextByEnum(l10n, kTexts, type, &L::instrumentsOther);
}

}  // namespace qv
