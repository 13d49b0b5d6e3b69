/*
 * Maps activity types and subtypes to what the user sees: localized texts, an icon name and a
 * theme colour. Texts and icons come from compile-time tables matched to the enums by position,
 * while the colour comes from a switch that groups the types. A new activity type therefore needs
 * an entry in two tables and a case in the switch.
 */
#include "portfolio/presentation/activity_labels.h"

#include "core/domain/activity_type.h"
#include "core/widgets/theme.h"
#include "portfolio/presentation/catalog_text_table.h"

#include <QString>

namespace qv {

QString activityTypeLabel(const AppLocalizations& l10n, ActivityType type) {
    using L = AppLocalizations;
    static constexpr std::array<CatalogText, 14> kTexts{
        &L::typeBuy,        &L::typeSell,       &L::typeDividend,    &L::typeInterest, &L::typeDeposit,
        &L::typeWithdrawal, &L::typeTransferIn, &L::typeTransferOut, &L::typeFee,      &L::typeTax,
        &L::typeSplit,      &L::typeCredit,     &L::typeAdjustment,  &L::typeUnknown};
    // Compares counts only: 14 texts against the number of activity types. A type added without a
    // text stops the build, while a wrong order still compiles.
    static_assert(kTexts.size() == std::tuple_size_v<std::remove_cvref_t<decltype(allActivityTypes())>>);
    return catalogTextByEnum(l10n, kTexts, type, &L::typeUnknown);
}

QString activitySubtypeLabel(const AppLocalizations& l10n, ActivitySubtype subtype) {
    using L = AppLocalizations;
    static constexpr std::array<CatalogText, 14> kTexts{
        &L::activitySubtypeDrip,          &L::activitySubtypeStakingReward,   &L::activitySubtypeDividendInKind,
        &L::activitySubtypeBonus,         &L::activitySubtypeRebate,          &L::activitySubtypeRefund,
        &L::activitySubtypeReimbursement, &L::activitySubtypeOptionExpiry,    &L::activitySubtypePositionOpen,
        &L::activitySubtypePositionClose, &L::activitySubtypeReturnOfCapital, &L::activitySubtypeNotionalDistribution,
        &L::activitySubtypeConversionOut, &L::activitySubtypeConversionIn};
    static_assert(kTexts.size() == std::tuple_size_v<std::remove_cvref_t<decltype(allActivitySubtypes())>>);
    return catalogTextByEnum(l10n, kTexts, subtype, &L::activitySubtypeDrip);
}

QColor activityTypeColor(const ColorScheme& scheme, ActivityType type) {
    // Without a default label, a compiler that warns about unhandled enumerators can point out a
    // new type. Until it gets a case, such a type ends up with the muted colour below the switch.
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
    // An invalid QColor means the scheme leaves this colour unset, and onSurface stands in for it.
    return scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface;
}

QColor activityTypeColor(const QWidget* context, ActivityType type) {
    return activityTypeColor(Theme::of(context).colors, type);
}

QString activityTypeIcon(ActivityType type) {
    // Same order as the texts in activityTypeLabel: buy comes first with add_circle_outline,
    // unknown last with help_outline.
    static constexpr std::array<const char*, 14> kIcons{
        "add_circle_outline", "remove_circle_outline", "savings",   "percent",     "arrow_downward",
        "arrow_upward",       "call_received",         "call_made", "receipt",     "account_balance",
        "call_split",         "card_giftcard",         "tune",      "help_outline"};
    return QString::fromLatin1(lookupByEnum(kIcons, type, "help_outline"));
}

}  // namespace qv
