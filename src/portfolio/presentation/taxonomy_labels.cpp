#include "portfolio/presentation/taxonomy_labels.h"

#include "l10n/generated/app_localizations.h"
#include "portfolio/domain/taxonomy_kind.h"

namespace qv {

QString taxonomyKindLabel(const AppLocalizations& l10n, TaxonomyKind kind) {
    switch (kind) {
    case TaxonomyKind::assetClass:
        return l10n.taxonomyKindAssetClass();
    case TaxonomyKind::sector:
        return l10n.taxonomyKindSector();
    case TaxonomyKind::region:
        return l10n.taxonomyKindRegion();
    case TaxonomyKind::securityType:
        return l10n.taxonomyKindSecurityType();
    case TaxonomyKind::risk:
        return l10n.taxonomyKindRisk();
    case TaxonomyKind::custom:
        return l10n.taxonomyKindCustom();
    }
    return l10n.taxonomyKindCustom();
}

QString taxonomyDisplayName(const AppLocalizations& l10n, std::string_view storedKind, const QString& name) {
    const TaxonomyKind kind = taxonomyKindFromStorage(storedKind);
    return kind == TaxonomyKind::custom ? name : taxonomyKindLabel(l10n, kind);
}

}  // namespace qv
