#pragma once

#include "core/domain/enum_table.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The kind of a taxonomy, stored in taxonomy_records.kind.
#define QV_TAXONOMY_KINDS(X)         \
    X(assetClass, "asset_class")     \
    X(sector, "sector")              \
    X(region, "region")              \
    X(securityType, "security_type") \
    X(risk, "risk")                  \
    X(custom, "custom")
QV_STORED_ENUM(TaxonomyKind, QV_TAXONOMY_KINDS, allTaxonomyKinds, storageValue)

// Exact match on the stored string (case-sensitive, untrimmed); `custom` for any other text.
TaxonomyKind taxonomyKindFromStorage(std::optional<std::string_view> text);

}  // namespace qv
