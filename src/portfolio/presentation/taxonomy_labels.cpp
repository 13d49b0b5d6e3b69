/*
 * Gives a taxonomy its display text: the stored kind is parsed first, then either the translated
 * label of a built-in kind or the taxonomy's own name is returned.
 */
#include "portfolio/presentation/taxonomy_labels.h"

#include "portfolio/domain/taxonomy_kind.h"
#include "portfolio/presentation/catalog_text_table.h"

namespace qv {

QString taxonomyKindLabel(const AppLocalizations& l10n, TaxonomyKind kind) {
    using L = AppLocalizations;
    // The order must follow the enum, because the kind picks the entry.
    static constexpr std::array<CatalogText, 6> kTexts{&L::taxonomyKindAssetClass, &L::taxonomyKindSector,
                                                       &L::taxonomyKindRegion,     &L::taxonomyKindSecurityType,
                                                       &L::taxonomyKindRisk,       &L::taxonomyKindCustom};
    // Stops the build when a kind is added without a text, though it cannot notice a wrong order.
    static_assert(kTexts.size() == std::tuple_size_v<std::remove_cvref_t<decltype(allTaxonomyKinds())>>);
    return catalogTextByEnum(l10n, kTexts, kind, &L::taxonomyKindCustom);
}

QString taxonomyDisplayName(const AppLocalizations& l10n, std::string_view storedKind, const QString& name) {
    const TaxonomyKind kind = taxonomyKindFromStorage(storedKind);
    return kind == TaxonomyKind::custom ? name : taxonomyKindLabel(l10n, kind);
}

}  // namespace qv
