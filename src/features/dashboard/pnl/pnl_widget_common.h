#pragma once

// What the profit-and-loss widget kinds share: the account scope read from a widget's data source,
// the lenient props readers, value hashing of requests, the decimal rules of their builders, and the
// account selection and combined valuations they compute from.

#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "kernel/kernel_enums.h"
#include "kernel/local_date.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

class KernelResult;
class SymbolVolatilityService;
struct CanonicalFacts;

// The account scope of a widget: every eligible account, or the chosen ones (distinct, sorted by UTF-16
// code units; an empty choice selects no account).
struct PnlAccountScope {
    bool all = true;
    std::vector<std::string> accountIds;

    // Absent for all accounts, else the chosen ids: the account filter of every request.
    std::optional<std::vector<std::string>> filterIds() const;
    bool operator==(const PnlAccountScope&) const = default;
};

// A stored data source (object or JSON text); anything unreadable means all accounts. Ids keep their
// own text (not trimmed).
PnlAccountScope resolvePnlAccountScope(const DashboardJson& value);

// props["displayCurrency"] trimmed and upper-cased; absent for null, missing or blank.
std::optional<std::string> displayCurrencyFromProps(const DashboardJson& props);
std::optional<std::string> displayCurrencyOf(const DashboardJson* value);
// True unless the stored value is the boolean false.
bool propsFlagUnlessFalse(const DashboardJson& props, std::string_view key);
// True only when the stored value is the boolean true.
bool propsFlagOnlyTrue(const DashboardJson& props, std::string_view key);
// A JSON text for an optional code: the code or null.
DashboardJson jsonOrNull(const std::optional<std::string>& text);

// What one unit of `from` is worth in `to` on the day; absent without a rate.
using PnlRateLookup =
    std::function<std::optional<Decimal>(std::string_view from, std::string_view to, const DateTime& day)>;

inline void pnlHashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
// Ordered over the ids; absent and present-but-empty differ.
std::size_t pnlHashAccountIds(const std::optional<std::vector<std::string>>& ids);
std::size_t pnlHashText(const std::optional<std::string>& text);

// a ÷ b exact when the quotient terminates, else truncated toward zero at `places`. The divisor must
// not be zero.
Decimal pnlQuotient(const Decimal& dividend, const Decimal& divisor, int places);
// The decimal that the double's shortest round-trip text reads; absent when not finite.
std::optional<Decimal> pnlDecimalFromDouble(double value);

// Local midnight of the day's calendar fields.
DateTime pnlLocalMidnight(LocalDate day);
// The calendar day of a date-time's own (local) fields.
LocalDate pnlLocalDay(const DateTime& date);
// Local midnight of the date-time's own calendar day.
DateTime pnlDateOnly(const DateTime& date);

// The accounts a widget reads: eligible = the facts' accounts that are not archived and have no
// accounting issue (credit cards left out too when asked); selected = all eligible ones when no filter
// is given, else the filter's ids in order, repeats dropped, that are eligible.
struct PnlAccountSelection {
    std::vector<std::string> eligible;
    std::vector<std::string> selected;
};
PnlAccountSelection selectPnlAccounts(const CanonicalFacts& facts,
                                      const std::optional<std::vector<std::string>>& filter,
                                      bool leaveOutCreditCards);

// One day of the selected accounts' valuation series summed as the combined series sums them (every
// account valued that day, in the base currency), with just the figures the widgets read.
struct PnlDayTotals {
    LocalDate date;
    Decimal performanceValue;  // total value plus liabilities, normalized
    Decimal netContribution;
    Decimal inflow;
    Decimal outflow;
    ValueStatus valueStatus = ValueStatus::complete;  // the worst of the accounts' statuses that day

    bool complete() const { return valueStatus == ValueStatus::complete; }
};

// A day's P&L is only known when the value at both of its ends is: a holding left out for want of a
// quote would otherwise show its cost, its proceeds or its whole value as the day's result.
inline bool pnlDayKnown(const PnlDayTotals& previous, const PnlDayTotals& current) {
    return previous.complete() && current.complete();
}

// Every day on which at least one selected account is valued, ascending.
std::vector<PnlDayTotals> sumSelectedValuations(const KernelResult& result, const std::vector<std::string>& selected);

// The combined valuation of the day and of the valued day before it; absent when the day is not valued
// or is the first valued day. Looks up only those two days.
struct PnlDayPair {
    PnlDayTotals previous;
    PnlDayTotals current;
};
std::optional<PnlDayPair> sumSelectedValuationsAround(const KernelResult& result,
                                                      const std::vector<std::string>& selected, LocalDate day);

// The volatility of each of the distinct `assetIds` from the facts' quotes of those assets, as of the
// facts' day.
std::unordered_map<std::string, std::optional<double>> pnlAssetVolatilities(const CanonicalFacts& facts,
                                                                           const std::vector<std::string>& assetIds,
                                                                           SymbolVolatilityService& service);

}  // namespace qv
