#include "core/domain/taxonomy_kind.h"

#include "core/domain/enum_table.h"

namespace qv {
namespace {

constexpr std::array<EnumEntry<TaxonomyKind>, 6> kKinds{{
    {TaxonomyKind::assetClass, "assetClass", "asset_class"},
    {TaxonomyKind::sector, "sector", "sector"},
    {TaxonomyKind::region, "region", "region"},
    {TaxonomyKind::securityType, "securityType", "security_type"},
    {TaxonomyKind::risk, "risk", "risk"},
    {TaxonomyKind::custom, "custom", "custom"},
}};

}  // namespace

QV_ENUM_TABLE(TaxonomyKind, kKinds, allTaxonomyKinds, storageValue)

TaxonomyKind taxonomyKindFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kKinds, text).value_or(TaxonomyKind::custom);
}

}  // namespace qv
