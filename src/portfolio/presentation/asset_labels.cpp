#include "portfolio/presentation/asset_labels.h"

#include "core/domain/instrument_type.h"
#include "l10n/generated/app_localizations.h"

namespace qv {

QString instrumentTypeLabel(const AppLocalizations& l10n, InstrumentType type) {
    switch (type) {
    case InstrumentType::equity:
        return l10n.instrumentsEquity();
    case InstrumentType::etf:
        return QStringLiteral("ETF");
    case InstrumentType::fund:
        return l10n.instrumentsFund();
    case InstrumentType::bond:
        return l10n.instrumentsBond();
    case InstrumentType::crypto:
        return l10n.instrumentsCrypto();
    case InstrumentType::fx:
        return l10n.instrumentsFx();
    case InstrumentType::privateEquity:
        return l10n.instrumentsPrivateEquity();
    case InstrumentType::property:
        return l10n.instrumentsProperty();
    case InstrumentType::vehicle:
        return l10n.instrumentsVehicle();
    case InstrumentType::collectible:
        return l10n.instrumentsCollectible();
    case InstrumentType::preciousMetal:
        return l10n.instrumentsPreciousMetal();
    case InstrumentType::liability:
        return l10n.instrumentsLiability();
    case InstrumentType::other:
        return l10n.instrumentsOther();
    }
    return l10n.instrumentsOther();
}

}  // namespace qv
