/*
 * Turns stored account and platform records into what an accounts list displays: ordered rows with
 * group headers, a subtitle and an icon name. Grouping looks platforms up by id, sorts light keyed
 * references, then copies the records into entries, so the result does not depend on the input
 * vectors staying alive.
 */
#include "features/accounts/presentation/accounts_view_model.h"

#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/text/strings.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/presentation/account_labels.h"

#include <QStringList>

#include <algorithm>

namespace qv {

PlatformMap platformMapOf(const std::vector<PlatformRecord>& platforms) {
    PlatformMap map;
    // emplace keeps the first record when two share an id; later ones are dropped.
    for (const auto& p : platforms) map.emplace(p.id, p);
    return map;
}

std::vector<AccountListEntry> groupAccountsByPlatform(const std::vector<AccountRecord>& accounts,
                                                      const std::vector<PlatformRecord>& platforms) {
    const PlatformMap map = platformMapOf(platforms);
    const auto platformOf = [&map](const AccountRecord& a) -> const PlatformRecord* {
        // An empty id counts as no platform, exactly like an absent one.
        if (!a.platformId || a.platformId->empty()) return nullptr;
        const auto it = map.find(*a.platformId);
        return it == map.end() ? nullptr : &it->second;
    };
    // An account without a known platform sorts as the single character U+FFFF: after every name.
    static const std::string kLast = "\xEF\xBF\xBF";
    // The lower-cased keys are made once per account instead of in each comparison. The pointer
    // refers into `accounts`, which outlives this local vector.
    struct Keyed {
        std::string platformKey;
        std::string nameKey;
        const AccountRecord* account;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(accounts.size());
    for (const auto& a : accounts) {
        const PlatformRecord* p = platformOf(a);
        keyed.push_back({p ? toLowerCase(p->name) : kLast, toLowerCase(a.name), &a});
    }
    // Accounts equal in both keys keep their input order, because the sort is stable.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) {
        const int byPlatform = compareUtf16(x.platformKey, y.platformKey);
        if (byPlatform != 0) return byPlatform < 0;
        return compareUtf16(x.nameKey, y.nameKey) < 0;
    });

    std::vector<AccountListEntry> out;
    // The worst case is a header before each account, hence twice the size.
    out.reserve(keyed.size() * 2);
    const bool headers = !platforms.empty();
    std::optional<std::optional<std::string>> previousId;  // outer absent: before the first account
    for (const Keyed& k : keyed) {
        const AccountRecord& a = *k.account;
        const PlatformRecord* p = platformOf(a);
        std::optional<PlatformRecord> platform = p ? std::optional(*p) : std::nullopt;
        // The stored ids are compared, not the sort keys, so nullopt, "" and an unknown id each
        // open a header of their own although they share kLast. The absent outer optional gives
        // even a first account with no id its header.
        if (headers && (!previousId || *previousId != a.platformId)) out.push_back({true, platform, std::nullopt});
        previousId = a.platformId;
        // The header above took a copy, so `platform` can be moved from here.
        out.push_back({false, std::move(platform), a});
    }
    return out;
}

bool usesCostBasis(AccountType type) {
    return type == AccountType::securities || type == AccountType::crypto || type == AccountType::other;
}

QString accountSubtitle(const AppLocalizations& l10n, const AccountRecord& account,
                        const std::optional<PlatformRecord>& platform) {
    const AccountType type = accountTypeFromStorage(account.type);
    QStringList parts;
    if (platform) parts << QString::fromStdString(platform->name);
    // A number made only of blanks is skipped, which avoids an empty piece between two separators.
    if (account.accountNumber && !isBlank(*account.accountNumber))
        parts << QString::fromStdString(*account.accountNumber);
    parts << accountTypeLabel(l10n, type);
    parts << QString::fromStdString(account.currency);
    if (usesCostBasis(type)) parts << costBasisMethodLabel(l10n, costBasisMethodFromStorage(account.costBasisMethod));
    if (account.groupName) parts << QString::fromStdString(*account.groupName);
    if (account.isArchived) parts << l10n.accountsArchived();
    return parts.join(QStringLiteral(" · "));
}

QString accountTypeIcon(AccountType type) {
    switch (type) {
    case AccountType::securities:
        return QStringLiteral("show_chart");
    case AccountType::cash:
        return QStringLiteral("account_balance_wallet");
    case AccountType::creditCard:
        return QStringLiteral("credit_card");
    case AccountType::crypto:
        return QStringLiteral("currency_bitcoin");
    case AccountType::other:
        return QStringLiteral("category");
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can still
    // warn about an unhandled one.
    return QStringLiteral("category");
}

}  // namespace qv
