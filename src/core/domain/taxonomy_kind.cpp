/*
 * Defines the taxonomy kind table; absent or unknown text becomes custom here, so callers get no
 * failure signal.
 */
#include "core/domain/taxonomy_kind.h"

#include "core/domain/enum_table.h"

namespace qv {
QV_STORED_ENUM_TABLE(TaxonomyKind, QV_TAXONOMY_KINDS, kKinds, allTaxonomyKinds, storageValue)

TaxonomyKind taxonomyKindFromStorage(std::optional<std::string_view> text) {
    return enum_table::find(kKinds, text).value_or(TaxonomyKind::custom);
}

}  // namespace qv
