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

static_assert(enum_table::inDeclaredOrder(kKinds));

}  // namespace

const std::array<TaxonomyKind, 6>& allTaxonomyKinds() {
    static constexpr std::array<TaxonomyKind, 6> all{TaxonomyKind::assetClass, TaxonomyKind::sector,
                                                     TaxonomyKind::region,     TaxonomyKind::securityType,
                                                     TaxonomyKind::risk,       TaxonomyKind::custom};
    return all;
}

std::string_view storageValue(TaxonomyKind kind) {
    return enum_table::entry(kKinds, kind).stored;
}
std::string_view memberName(TaxonomyKind kind) {
    return enum_table::entry(kKinds, kind).member;
}
std::string toString(TaxonomyKind kind) {
    return enum_table::textForm("TaxonomyKind", memberName(kind));
}

TaxonomyKind taxonomyKindFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kKinds, text).value_or(TaxonomyKind::custom);
}

}  // namespace qv
