#include "portfolio/presentation/account_labels.h"

#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "l10n/generated/app_localizations.h"

namespace qv {

QString accountTypeLabel(const AppLocalizations& l10n, AccountType type) {
    switch (type) {
    case AccountType::securities:
        return l10n.typeSecurities();
    case AccountType::cash:
        return l10n.typeCash();
    case AccountType::creditCard:
        return l10n.typeCreditCard();
    case AccountType::crypto:
        return l10n.typeCrypto();
    case AccountType::other:
        return l10n.typeOther();
    }
    return l10n.typeOther();
}

QString costBasisMethodLabel(const AppLocalizations& l10n, CostBasisMethod method) {
    switch (method) {
    case CostBasisMethod::fifo:
        return l10n.costBasisFifo();
    case CostBasisMethod::lifo:
        return l10n.costBasisLifo();
    case CostBasisMethod::hifo:
        return l10n.costBasisHifo();
    case CostBasisMethod::wac:
        return l10n.costBasisWac();
    }
    return l10n.costBasisFifo();
}

}  // namespace qv
