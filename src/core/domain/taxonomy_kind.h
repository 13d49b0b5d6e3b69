#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The kind of a taxonomy, stored in taxonomy_records.kind.
enum class TaxonomyKind : std::uint8_t {
    assetClass,
    sector,
    region,
    securityType,
    risk,
    custom,
};

const std::array<TaxonomyKind, 6>& allTaxonomyKinds();

std::string_view storageValue(TaxonomyKind kind);
std::string_view memberName(TaxonomyKind kind);
std::string toString(TaxonomyKind kind);  // "TaxonomyKind.assetClass"

// Exact match on the stored string (case-sensitive, untrimmed); `custom` for any other text.
TaxonomyKind taxonomyKindFromStorage(std::optional<std::string_view> text);

}  // namespace qv
