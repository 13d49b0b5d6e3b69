/*
 * Holds the rules for presenting platforms apart from the widgets: kind labels and icons, list
 * order, account counts, the row subtitle and reading the sort order field. The functions keep no
 * changing state and work only from their arguments.
 */
#include "features/accounts/presentation/platforms_view_model.h"

#include "core/text/strings.h"
#include "l10n/generated/app_localizations.h"

#include <QStringList>

#include <algorithm>

namespace qv {

// An unknown kind gets the broker label, and platformKindIcon falls back the same way, so the two
// agree.
QString platformKindLabel(const AppLocalizations& l10n, const std::string& kind) {
    if (kind == "bank") return l10n.platformsKindBank();
    if (kind == "manual") return l10n.platformsKindManual();
    return l10n.platformsKindBroker();
}

QString platformKindIcon(const std::string& kind) {
    if (kind == "bank") return QStringLiteral("account_balance");
    if (kind == "manual") return QStringLiteral("edit_note");
    return QStringLiteral("candlestick_chart");
}

// Built once and kept for the life of the program, so the reference stays valid. The form's
// dropdown follows this order.
const std::vector<std::string>& platformKinds() {
    static const std::vector<std::string> kinds = {"broker", "bank", "manual"};
    return kinds;
}

// Sorts by sortOrder, then by name ignoring case: "Zeta" with 1 precedes "alpha" with 2, while at
// equal order "alpha" precedes "Beta". Full ties keep their incoming order.
std::vector<PlatformRecord> sortPlatforms(std::vector<PlatformRecord> platforms) {
    std::vector<std::pair<std::string, PlatformRecord>> keyed;
    keyed.reserve(platforms.size());
    // Lowercasing once here spares the comparator from doing it at each comparison.
    for (auto& p : platforms) keyed.emplace_back(toLowerCase(p.name), std::move(p));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.sortOrder != b.second.sortOrder) return a.second.sortOrder < b.second.sortOrder;
        return compareUtf16(a.first, b.first) < 0;
    });
    std::vector<PlatformRecord> out;
    out.reserve(keyed.size());
    for (auto& [key, p] : keyed) out.push_back(std::move(p));
    return out;
}

// Accounts without a platform are skipped, and platforms without accounts get no entry.
std::map<std::string, int> platformAccountCounts(const std::vector<AccountRecord>& accounts) {
    std::map<std::string, int> counts;
    for (const auto& a : accounts)
        if (a.platformId) ++counts[*a.platformId];
    return counts;
}

QString platformSubtitle(const AppLocalizations& l10n, const PlatformRecord& p, int accountCount) {
    QStringList parts;
    parts << platformKindLabel(l10n, p.kind);
    // Missing or blank parts are left out, so no two separators meet.
    if (p.provider && !isBlank(*p.provider)) parts << QString::fromStdString(*p.provider);
    if (p.website && !isBlank(*p.website)) parts << QString::fromStdString(*p.website);
    parts << QString::number(accountCount) + u' ' + l10n.accountsTitle();
    if (!p.isActive) parts << l10n.platformsInactive();
    return parts.join(QStringLiteral(" · "));
}

// " 12 " gives 12 and "-3" gives -3; empty text, "1.5" or a number too large for 64 bits gives 0.
std::int64_t parseSortOrder(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    return ok ? std::int64_t(value) : 0;
}

}  // namespace qv
