#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// What a taxonomy classifies by; stored in `taxonomy_records.kind` by its stored string.
enum class TaxonomyKind : std::uint8_t { assetClass, sector, region, securityType, risk, custom };

const std::array<TaxonomyKind, 6>& allTaxonomyKinds();
// "asset_class", "sector", "region", "security_type", "risk", "custom".
std::string_view storedString(TaxonomyKind kind);
std::string_view memberName(TaxonomyKind kind);
// "TaxonomyKind.securityType".
std::string toString(TaxonomyKind kind);
// The kind whose stored string equals the text exactly; anything else, blanks included, is `custom`.
TaxonomyKind taxonomyKindFromStorage(std::string_view text);

}  // namespace qv
