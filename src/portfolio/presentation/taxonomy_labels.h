#pragma once

#include <cstdint>
#include <string_view>

class QString;

namespace qv {

class AppLocalizations;
enum class TaxonomyKind : std::uint8_t;

QString taxonomyKindLabel(const AppLocalizations& l10n, TaxonomyKind kind);
// A custom taxonomy (or one whose stored kind is unknown) shows its own name; the built-in kinds show
// their label whatever they are named.
QString taxonomyDisplayName(const AppLocalizations& l10n, std::string_view storedKind, const QString& name);

}  // namespace qv
