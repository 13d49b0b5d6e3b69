#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/platform_records.h"
#include "core/money/decimal.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppLocalizations;
class KernelResult;
struct AccountPortfolioResult;
struct AccountSnapshotView;
struct NegativeCashInterval;
struct PerformanceResult;
enum class ValuationRange : std::uint8_t;
namespace l10n {
class Locale;
}

// The chips above the account page, in order; advanced fields add the type, currency, cost basis and
// tracking mode.
QStringList accountHeaderChips(const AppLocalizations& l10n, const AccountRecord& account, bool advanced,
                               const std::vector<PlatformRecord>& platforms);

// A fraction as a percentage with two decimals: "+12.34%", "-5.00%", "0.00%"; "—" when absent.
QString signedPercentText(std::optional<double> fraction);

// The balance the cash adjustment starts from: the account's cash on its last valued day, in the
// account's own currency (the difference is written in that currency). Zero without a result or a
// valuation of the account.
Decimal accountCashInOwnCurrency(const KernelResult* result, const std::string& accountId);

// The most recent run of negative cash of the account (the audit lists the newest first).
const NegativeCashInterval* latestNegativeCash(const std::vector<NegativeCashInterval>& intervals,
                                               const std::string& accountId);

// "1M", "3M", "6M", "1Y", "All".
QString valuationRangeLabel(const AppLocalizations& l10n, ValuationRange range);

// One figure of the performance card; `tone` is the value whose sign picks the gain colour, when the
// figure is a gain.
struct AccountMetric {
    QString label;
    QString value;
    std::optional<Decimal> tone;
    bool gain = false;
};

// The figures of the performance card of one account: market value with cash, unrealized P&L, then the
// book return for an account tracked by snapshots or TWR and XIRR over the range otherwise, income and
// cash. Money is in the result's (base) currency.
std::vector<AccountMetric> accountPerformanceMetrics(const AppLocalizations& l10n, const l10n::Locale& locale,
                                                     const AccountPortfolioResult& account,
                                                     const PerformanceResult& performance, ValuationRange range);

// The day key of the activity date, and " · " with the notes when there are any.
QString accountActivitySubtitle(const ActivityRecord& activity);
// "manual · 2 Position · 1 Cash".
QString accountSnapshotSubtitle(const AppLocalizations& l10n, const AccountSnapshotView& view);

}  // namespace qv
