/*
 * Turns account records, valuation results and snapshots into the texts and figures that the
 * account page shows. The functions keep no state and work only on their arguments, so they can be
 * called in any order. Percentages pass through one rounding rule that decides both the printed
 * sign and the colour tone, which keeps the two in agreement. Where a pointer is returned, it
 * points into the caller's data.
 */
#include "features/accounts/presentation/account_detail_view_model.h"

#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/formatting/finance_formatter.h"
#include "core/text/strings.h"
#include "features/accounts/data/account_detail_providers.h"
#include "features/accounts/presentation/accounts_view_model.h"
#include "kernel/aggregate.h"
#include "kernel/cash_audit.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/presentation/account_labels.h"

#include <cmath>

namespace qv {

// The order is type, currency, platform, account number, cost basis method, tracking mode,
// archived. Platform, number and archived do not depend on the advanced flag.
QStringList accountHeaderChips(const AppLocalizations& l10n, const AccountRecord& account, bool advanced,
                               const std::vector<PlatformRecord>& platforms) {
    const AccountType type = accountTypeFromStorage(account.type);
    const bool investing = usesCostBasis(type);
    QStringList chips;
    if (advanced) {
        chips << accountTypeLabel(l10n, type);
        chips << QString::fromStdString(account.currency);
    }
    if (account.platformId) {
        // A platform id with no match in the list adds no chip.
        for (const auto& p : platforms)
            if (p.id == *account.platformId) {
                chips << QString::fromStdString(p.name);
                break;
            }
    }
    // A number made only of blanks counts as missing, which avoids an empty chip.
    if (account.accountNumber && !isBlank(*account.accountNumber))
        chips << QString::fromStdString(*account.accountNumber);
    if (advanced && investing) {
        chips << costBasisMethodLabel(l10n, costBasisMethodFromStorage(account.costBasisMethod));
        // Any stored mode other than "holdings" is labelled as transactions.
        chips << (account.trackingMode == "holdings" ? l10n.accountsTrackingHoldings() : l10n.accountsTrackingTransactions());
    }
    if (account.isArchived) chips << l10n.accountsArchived();
    return chips;
}

namespace {

// The sign of a fraction as shown with two percent decimals.
int shownPercentSign(double fraction) {
    // Multiplying by 10000 counts hundredths of a percent, the last digit shown. So 0.00004 gives
    // 0.4, rounds to 0 and has no sign, while -0.00006 gives -0.6, rounds to -1 and is negative.
    const double hundredths = std::round(fraction * 10000);
    return hundredths > 0 ? 1 : hundredths < 0 ? -1 : 0;
}

}  // namespace

QString signedPercentText(std::optional<double> fraction) {
    if (!fraction) return QStringLiteral("—");
    // Only the plus is added by hand, as the number brings its own minus: 0.1234 becomes "+12.34%"
    // and -0.05 becomes "-5.00%".
    const int sign = shownPercentSign(*fraction);
    // A figure that rounds to zero reads "0.00%", never "-0.00%".
    const QString digits = QString::number(sign == 0 ? 0.0 : *fraction * 100, 'f', 2);
    return (sign > 0 ? QStringLiteral("+") : QString()) + digits + u'%';
}

Decimal accountCashInOwnCurrency(const KernelResult* result, const std::string& accountId) {
    // Zero stands for missing data as well as for a true zero balance, so a caller cannot tell
    // them apart from the result.
    if (result == nullptr) return Decimal();
    const ValuationSeries* series = result->accountSeries().find(accountId);
    // The emptiness test must come first, because back() on an empty vector is undefined.
    if (series == nullptr || series->points.empty()) return Decimal();
    return series->points.back().cashBalance;
}

// Returns the first match, so it is the latest only if the caller keeps the newest-first order.
// The pointer is valid while the vector is unchanged; nullptr means the account has no such
// interval.
const NegativeCashInterval* latestNegativeCash(const std::vector<NegativeCashInterval>& intervals,
                                               const std::string& accountId) {
    for (const auto& interval : intervals)
        if (interval.accountId == accountId) return &interval;
    return nullptr;
}

QString valuationRangeLabel(const AppLocalizations& l10n, ValuationRange range) {
    switch (range) {
    case ValuationRange::oneMonth: return l10n.period1M();
    case ValuationRange::threeMonths: return l10n.period3M();
    case ValuationRange::sixMonths: return l10n.period6M();
    case ValuationRange::oneYear: return l10n.period1Y();
    case ValuationRange::all: return l10n.periodAll();
    }
    // Reached only by a value outside the listed ranges. Leaving out a default case lets compilers
    // warn when a new range has no label.
    return l10n.periodAll();
}

// The order of the pushes is the order of the figures: five for a holdings-based account, six
// otherwise.
std::vector<AccountMetric> accountPerformanceMetrics(const AppLocalizations& l10n, const l10n::Locale& locale,
                                                     const AccountPortfolioResult& account,
                                                     const PerformanceResult& performance, ValuationRange range) {
    const QString currency = QString::fromStdString(account.currency);
    const auto money = [&](const Decimal& value, bool signedValue = false) {
        return formatMoney(locale, value, currency, {.decimalDigits = 2, .signedValue = signedValue});
    };
    // Reduces a return to -1, 0 or 1 for the tone. It uses the sign as shown, so 0.00004, which
    // reads "0.00%", gets a zero tone and not a gain. An absent return has no tone and reads as a
    // dash.
    const auto ratio = [](std::optional<double> v) -> std::optional<Decimal> {
        if (!v) return std::nullopt;
        const int sign = shownPercentSign(*v);
        return sign > 0 ? Decimal(1) : sign < 0 ? Decimal(-1) : Decimal();
    };
    std::vector<AccountMetric> out;
    // The account's market value excludes cash, so it is added here: 900 in holdings and 100 in
    // cash give 1000. The cash is listed again on its own at the end.
    out.push_back({l10n.portfolioMarketValue(), money(account.marketValue + account.cash), std::nullopt, false});
    out.push_back({l10n.portfolioUnrealized(), money(account.unrealized, true), account.unrealized, true});
    if (performance.holdingsBased) {
        const auto book = performance.returns.bookBasisReturn;
        out.push_back({l10n.reportsBookReturn(), signedPercentText(book), ratio(book), true});
    } else {
        // The range only labels the figures. The caller must pass the one the performance was
        // computed for, or the label will be wrong.
        const QString bracket = QStringLiteral(" (") + valuationRangeLabel(l10n, range) + u')';
        out.push_back({l10n.reportsTwr() + bracket, signedPercentText(performance.returns.twr),
                       ratio(performance.returns.twr), true});
        out.push_back({l10n.reportsXirr() + bracket, signedPercentText(performance.returns.irr),
                       ratio(performance.returns.irr), true});
    }
    // Income and cash carry no tone and no forced sign, as they are not treated as gains.
    out.push_back({l10n.portfolioIncome(), money(Attribution::value(performance.attribution.income)), std::nullopt,
                   false});
    out.push_back({l10n.portfolioCash(), money(account.cash), std::nullopt, false});
    return out;
}

QString accountActivitySubtitle(const ActivityRecord& activity) {
    QString text = QString::fromStdString(activity.activityDate.dayKey());
    // Absent and empty notes both leave the day alone, without a trailing separator.
    if (activity.notes && !activity.notes->empty()) text += QStringLiteral(" · ") + QString::fromStdString(*activity.notes);
    return text;
}

// The nouns do not change with the count, so one position and two use the same word. The source is
// shown as stored, without translation.
QString accountSnapshotSubtitle(const AppLocalizations& l10n, const AccountSnapshotView& view) {
    return QString::fromStdString(view.snapshot.source) + QStringLiteral(" · ") +
           QString::number(view.positions.size()) + u' ' + l10n.holdingsEntryPosition() + QStringLiteral(" · ") +
           QString::number(view.balances.size()) + u' ' + l10n.holdingsEntryCash();
}

}  // namespace qv
