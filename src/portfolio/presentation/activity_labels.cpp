#include "portfolio/presentation/activity_labels.h"

#include "core/domain/activity_type.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"

#include <QString>

namespace qv {

QString activityTypeLabel(const AppLocalizations& l10n, ActivityType type) {
    switch (type) {
    case ActivityType::buy:
        return l10n.typeBuy();
    case ActivityType::sell:
        return l10n.typeSell();
    case ActivityType::dividend:
        return l10n.typeDividend();
    case ActivityType::interest:
        return l10n.typeInterest();
    case ActivityType::deposit:
        return l10n.typeDeposit();
    case ActivityType::withdrawal:
        return l10n.typeWithdrawal();
    case ActivityType::transferIn:
        return l10n.typeTransferIn();
    case ActivityType::transferOut:
        return l10n.typeTransferOut();
    case ActivityType::fee:
        return l10n.typeFee();
    case ActivityType::tax:
        return l10n.typeTax();
    case ActivityType::split:
        return l10n.typeSplit();
    case ActivityType::credit:
        return l10n.typeCredit();
    case ActivityType::adjustment:
        return l10n.typeAdjustment();
    case ActivityType::unknown:
        return l10n.typeUnknown();
    }
    return l10n.typeUnknown();
}

QString activitySubtypeLabel(const AppLocalizations& l10n, ActivitySubtype subtype) {
    switch (subtype) {
    case ActivitySubtype::drip:
        return l10n.activitySubtypeDrip();
    case ActivitySubtype::stakingReward:
        return l10n.activitySubtypeStakingReward();
    case ActivitySubtype::dividendInKind:
        return l10n.activitySubtypeDividendInKind();
    case ActivitySubtype::bonus:
        return l10n.activitySubtypeBonus();
    case ActivitySubtype::rebate:
        return l10n.activitySubtypeRebate();
    case ActivitySubtype::refund:
        return l10n.activitySubtypeRefund();
    case ActivitySubtype::reimbursement:
        return l10n.activitySubtypeReimbursement();
    case ActivitySubtype::optionExpiry:
        return l10n.activitySubtypeOptionExpiry();
    case ActivitySubtype::positionOpen:
        return l10n.activitySubtypePositionOpen();
    case ActivitySubtype::positionClose:
        return l10n.activitySubtypePositionClose();
    case ActivitySubtype::returnOfCapital:
        return l10n.activitySubtypeReturnOfCapital();
    case ActivitySubtype::notionalDistribution:
        return l10n.activitySubtypeNotionalDistribution();
    case ActivitySubtype::conversionOut:
        return l10n.activitySubtypeConversionOut();
    case ActivitySubtype::conversionIn:
        return l10n.activitySubtypeConversionIn();
    }
    return l10n.activitySubtypeDrip();
}

QColor activityTypeColor(const ColorScheme& scheme, ActivityType type) {
    switch (type) {
    case ActivityType::sell:
    case ActivityType::dividend:
    case ActivityType::interest:
    case ActivityType::deposit:
    case ActivityType::transferIn:
    case ActivityType::credit:
        return scheme.primary;
    case ActivityType::buy:
    case ActivityType::withdrawal:
    case ActivityType::transferOut:
    case ActivityType::fee:
    case ActivityType::tax:
        return scheme.error;
    case ActivityType::split:
    case ActivityType::adjustment:
    case ActivityType::unknown:
        break;
    }
    return scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface;
}

QColor activityTypeColor(const QWidget* context, ActivityType type) {
    return activityTypeColor(Theme::of(context).colors, type);
}

QString activityTypeIcon(ActivityType type) {
    switch (type) {
    case ActivityType::buy: return QStringLiteral("add_circle_outline");
    case ActivityType::sell: return QStringLiteral("remove_circle_outline");
    case ActivityType::dividend: return QStringLiteral("savings");
    case ActivityType::interest: return QStringLiteral("percent");
    case ActivityType::deposit: return QStringLiteral("arrow_downward");
    case ActivityType::withdrawal: return QStringLiteral("arrow_upward");
    case ActivityType::transferIn: return QStringLiteral("call_received");
    case ActivityType::transferOut: return QStringLiteral("call_made");
    case ActivityType::fee: return QStringLiteral("receipt");
    case ActivityType::tax: return QStringLiteral("account_balance");
    case ActivityType::split: return QStringLiteral("call_split");
    case ActivityType::credit: return QStringLiteral("card_giftcard");
    case ActivityType::adjustment: return QStringLiteral("tune");
    case ActivityType::unknown: return QStringLiteral("help_outline");
    }
    return QStringLiteral("help_outline");
}

}  // namespace qv
