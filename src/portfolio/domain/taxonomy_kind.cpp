/*
 * Converts taxonomy kinds to and from their text forms through one table of names.
 */
#include "portfolio/domain/taxonomy_kind.h"

namespace qv {

namespace {

struct KindNames {
    std::string_view stored;
    std::string_view member;
};

// Rows are picked by the enum's numeric value, so they must stand in the order in which the
// members are declared. A new kind needs a row here, an entry in allTaxonomyKinds and larger array
// sizes.
constexpr std::array<KindNames, 6> kNames{{
    {"asset_class", "assetClass"},
    {"sector", "sector"},
    {"region", "region"},
    {"security_type", "securityType"},
    {"risk", "risk"},
    {"custom", "custom"},
}};

}  // namespace

const std::array<TaxonomyKind, 6>& allTaxonomyKinds() {
    static const std::array<TaxonomyKind, 6> kinds{TaxonomyKind::assetClass, TaxonomyKind::sector,
                                                   TaxonomyKind::region,     TaxonomyKind::securityType,
                                                   TaxonomyKind::risk,       TaxonomyKind::custom};
    return kinds;
}

std::string_view storedString(TaxonomyKind kind) {
    return kNames[static_cast<std::size_t>(kind)].stored;
}

std::string_view memberName(TaxonomyKind kind) {
    return kNames[static_cast<std::size_t>(kind)].member;
}

std::string toString(TaxonomyKind kind) {
    return "TaxonomyKind." + std::string(memberName(kind));
}

// The comparison is case-sensitive: "Sector" reads as custom, and storing that result again would
// write "custom" in its place.
TaxonomyKind taxonomyKindFromStorage(std::string_view text) {
    for (TaxonomyKind kind : allTaxonomyKinds())
        if (storedString(kind) == text) return kind;
    return TaxonomyKind::custom;
}

}  // namespace qv
