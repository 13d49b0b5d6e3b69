/*
 * Turns account types and cost basis methods into localized text by looking each value up in a
 * compile-time table of AppLocalizations members. The tables hold no keys, so the order of the
 * entries alone ties a text to its enum value.
 */
#include "portfolio/presentation/account_labels.h"

#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "portfolio/presentation/catalog_text_table.h"

namespace qv {

QString accountTypeLabel(const AppLocalizations& l10n, AccountType type) {
    using L = AppLocalizations;
    static constexpr std::array<CatalogText, 5> kTexts{&L::typeSecurities, &L::typeCash, &L::typeCreditCard,
                                                       &L::typeCrypto, &L::typeOther};
    // Stops the build when a type is added without its text, but can't notice two swapped entries.
    static_assert(kTexts.size() == std::tuple_size_v<std::remove_cvref_t<decltype(allAccountTypes())>>);
    return catalogTextByEnum(l10n, kTexts, type, &L::typeOther);
}

QString costBasisMethodLabel(const AppLocalizations& l10n, CostBasisMethod method) {
    using L = AppLocalizations;
    static constexpr std::array<CatalogText, 4> kTexts{&L::costBasisFifo, &L::costBasisLifo, &L::costBasisHifo,
                                                       &L::costBasisWac};
    static_assert(kTexts.size() == std::tuple_size_v<std::remove_cvref_t<decltype(allCostBasisMethods())>>);
    return catalogTextByEnum(l10n, kTexts, method, &L::costBasisFifo);
}

}  // namespace qv
