#pragma once

#include "core/text/enum_lookup.h"
#include "l10n/generated/app_localizations.h"

#include <QString>

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>

namespace qv {

// A text of the message catalog, by its accessor.
using CatalogText = QString (AppLocalizations::*)() const;

// The catalog text of an enum value from a table in the enum's declared order; `fallback` for a value
// outside it.
template <class E, std::size_t N>
QString catalogTextByEnum(const AppLocalizations& l10n, const std::array<CatalogText, N>& table, E value,
                          CatalogText fallback) {
    return (l10n.*lookupByEnum(table, value, fallback))();
}

}  // namespace qv
