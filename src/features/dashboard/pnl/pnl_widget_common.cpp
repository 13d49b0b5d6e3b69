/*
 * Helpers shared by the profit widgets: they read loosely typed stored settings, hash optional
 * values, convert numbers and dates, choose accounts and sum their valuations. A caller picks
 * accounts with selectPnlAccounts and passes the selected ids to a summing function, either for
 * the whole series or for one day and the valued day before it. Both kinds of sum use the same
 * per-day accumulator and rely on each account's points being sorted by date.
 */
#include "features/dashboard/pnl/pnl_widget_common.h"

#include "core/text/strings.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"
#include "kernel/valuation/symbol_volatility.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_set>

namespace qv {

namespace {

// Beyond this many ids the list of a stored widget (written on any device) is not read further.
constexpr std::size_t kMaxScopeIds = 10000;

}  // namespace

// No filter and an empty list differ: in selectPnlAccounts the first lets through every eligible
// account, the second none.
std::optional<std::vector<std::string>> PnlAccountScope::filterIds() const {
    if (all) return std::nullopt;
    return accountIds;
}

PnlAccountScope resolvePnlAccountScope(const DashboardJson& value) {
    std::optional<DashboardJson> decoded;
    const auto* ids = dashboardChosenAccountIds(value, decoded);
    if (!ids) return {};
    PnlAccountScope out;
    // From here on a choice was stored. If no usable id is left in it, the scope names no account
    // rather than all of them.
    out.all = false;
    std::unordered_set<std::string> seen;
    for (const auto& element : *ids) {
        // The limit counts distinct ids kept so far; nulls, blanks and repeats do not use it up.
        if (seen.size() >= kMaxScopeIds) break;
        if (element.is_null()) continue;
        auto id = dashboardJsonTextOf(element);
        // The set gets a copy, because the string itself is moved into the list next.
        if (id.empty() || !seen.insert(id).second) continue;
        out.accountIds.push_back(std::move(id));
    }
    // A fixed order makes the same choice stored in another order give the same list. Comparing
    // and hashing the list both depend on order.
    std::sort(out.accountIds.begin(), out.accountIds.end(), Utf16Less{});
    return out;
}

// Blank text counts as no choice: " eur" gives EUR, and a string of spaces gives nothing.
std::optional<std::string> displayCurrencyOf(const DashboardJson* value) {
    if (!value || value->is_null()) return std::nullopt;
    auto code = toUpperCase(trim(dashboardJsonTextOf(*value)));
    if (code.empty()) return std::nullopt;
    return code;
}

std::optional<std::string> displayCurrencyFromProps(const DashboardJson& props) {
    return displayCurrencyOf(dashboardMember(props, "displayCurrency"));
}

// On by default: a missing key or a value of another type, such as the text "false", leaves the
// flag set. Just the boolean false clears it.
bool propsFlagUnlessFalse(const DashboardJson& props, std::string_view key) {
    const auto* value = dashboardMember(props, key);
    return !(value && value->is_boolean() && !value->get<bool>());
}

// The reverse default: a missing key or a value of another type reads as off.
bool propsFlagOnlyTrue(const DashboardJson& props, std::string_view key) {
    const auto* value = dashboardMember(props, key);
    return value && value->is_boolean() && value->get<bool>();
}

// An absent text becomes an explicit null, so the key stays in the written object.
DashboardJson jsonOrNull(const std::optional<std::string>& text) {
    return text ? DashboardJson(*text) : DashboardJson(nullptr);
}

// An absent list gets a fixed value, while an empty one hashes to its size, 0, so the two cases
// differ. Ids are folded in one after the other.
std::size_t pnlHashAccountIds(const std::optional<std::vector<std::string>>& ids) {
    if (!ids) return 0x51ed27u;
    std::size_t seed = ids->size();
    for (const auto& id : *ids) pnlHashCombine(seed, std::hash<std::string>{}(id));
    return seed;
}

std::size_t pnlHashText(const std::optional<std::string>& text) {
    return text ? std::hash<std::string>{}(*text) : 0x7a11u;
}

// A quotient with an exact decimal form is returned whole, even beyond the given places. Others
// are cut toward zero: 2 / 3 to two places is 0.66, and -2 / 3 is -0.66.
Decimal pnlQuotient(const Decimal& dividend, const Decimal& divisor, int places) {
    const Rational q = divide(dividend, divisor);
    if (auto exact = q.exact()) return *exact;
    return q.toDecimal(places, RoundingMode::towardZero);
}

std::optional<Decimal> pnlDecimalFromDouble(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    char buffer[64];
    // to_chars writes the shortest text that reads back as the same double, so 0.1 becomes 0.1 and
    // not its long binary expansion. Small values may come out with an exponent, such as 1e-07.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return std::nullopt;
    // to_chars adds no terminating zero, so the length comes from its end pointer.
    return Decimal::parse(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

DateTime pnlLocalMidnight(LocalDate day) {
    const CivilDate c = day.civil();
    return DateTime::local(c.year, c.month, c.day);
}

LocalDate pnlLocalDay(const DateTime& date) {
    const CivilDate c = date.date();
    return LocalDate::fromYmd(c.year, c.month, c.day);
}

// Goes through the calendar date instead of subtracting hours, because a local day can last 23 or
// 25 hours when the clocks change.
DateTime pnlDateOnly(const DateTime& date) {
    return pnlLocalMidnight(pnlLocalDay(date));
}

// Eligible ids keep the order of the facts, selected ids that of the filter. With a and b
// eligible, a filter of b, x, b selects just b.
PnlAccountSelection selectPnlAccounts(const CanonicalFacts& facts,
                                      const std::optional<std::vector<std::string>>& filter,
                                      bool leaveOutCreditCards) {
    PnlAccountSelection out;
    std::unordered_set<std::string_view> eligible;
    for (const auto& [id, account] : facts.accounts) {
        if (account.isArchived || account.accountingIssue) continue;
        if (leaveOutCreditCards && account.kind == KernelAccountKind::creditCard) continue;
        out.eligible.push_back(id);
    }
    if (!filter) {
        out.selected = out.eligible;
        return out;
    }
    // The views point into out.eligible, so they are taken after the list is complete; a growing
    // vector would move its strings.
    for (const auto& id : out.eligible) eligible.insert(id);
    std::unordered_set<std::string_view> taken;
    for (const auto& id : *filter) {
        if (eligible.count(id) == 0 || !taken.insert(id).second) continue;
        out.selected.push_back(id);
    }
    return out;
}

namespace {

// Adds up one day over several accounts.
struct DaySums {
    DecimalSum value;
    DecimalSum liabilities;
    DecimalSum netContribution;
    DecimalSum inflow;
    DecimalSum outflow;
    ValueStatus status = ValueStatus::complete;
    // Tells a day without a valuation from one whose sums happen to be zero.
    bool valued = false;

    void add(const DailyValuation& v) {
        value.add(v.totalValueBase);
        liabilities.add(v.liabilityBalanceBase);
        netContribution.add(v.netContributionBase);
        if (v.flow.inflow) inflow.add(*v.flow.inflow);
        if (v.flow.outflow) outflow.add(*v.flow.outflow);
        // The day takes the highest status among its accounts, so this depends on the order of the
        // enum's values, with complete as the lowest.
        if (static_cast<int>(v.valueStatus) > static_cast<int>(status)) status = v.valueStatus;
        valued = true;
    }
    PnlDayTotals totals(LocalDate date) const {
        // Liability balances are added, not subtracted, so a debt has to come in as a negative
        // number.
        return {date,           normalizeKernelDecimal(value.value() + liabilities.value()),
                netContribution.value(), inflow.value(), outflow.value(), status};
    }
};

// Accounts without a series or without points are dropped, so the callers may use front() and
// back() unchecked.
std::vector<const ValuationSeries*> selectedSeries(const KernelResult& result,
                                                   const std::vector<std::string>& selected) {
    std::vector<const ValuationSeries*> out;
    for (const auto& id : selected)
        if (const auto* series = result.accountSeries().find(id); series && !series->points.empty())
            out.push_back(series);
    return out;
}

// The account's points dated `day`, and the last one before it (or end()).
std::pair<std::vector<DailyValuation>::const_iterator, std::vector<DailyValuation>::const_iterator> pointsAround(
    const ValuationSeries& series, LocalDate day) {
    const auto& points = series.points;
    // A binary search, so the points must ascend by date. The first iterator may stand on a later
    // day or at the end; callers compare its date before using it.
    const auto at = std::lower_bound(points.begin(), points.end(), day,
                                     [](const DailyValuation& v, LocalDate d) { return v.date < d; });
    return {at, at == points.begin() ? points.end() : std::prev(at)};
}

}  // namespace

// Returns one entry per day valued by at least one account, in ascending order. An account without
// a point on a day adds nothing to it; its earlier value is not carried forward.
std::vector<PnlDayTotals> sumSelectedValuations(const KernelResult& result, const std::vector<std::string>& selected) {
    const auto series = selectedSeries(result, selected);
    std::vector<PnlDayTotals> out;
    if (series.empty()) return out;
    std::int64_t first = series.front()->points.front().date.epochDay();
    std::int64_t last = first;
    std::size_t count = 0;
    for (const auto* s : series) {
        first = std::min(first, s->points.front().date.epochDay());
        last = std::max(last, s->points.back().date.epochDay());
        count += s->points.size();
    }
    // Days are summed in a table by day when the series are dense (as valuations are), else in a map.
    if (static_cast<std::uint64_t>(last - first) <= 2 * count + 366) {
        // Two accounts with 100 points each may span up to 2 * 200 + 366 = 766 days and still use
        // the table. The bound keeps a few points far apart from allocating a slot for each day
        // between them.
        std::vector<DaySums> days(static_cast<std::size_t>(last - first + 1));
        for (const auto* s : series)
            for (const DailyValuation& v : s->points) days[static_cast<std::size_t>(v.date.epochDay() - first)].add(v);
        for (std::size_t i = 0; i < days.size(); ++i)
            if (days[i].valued) out.push_back(days[i].totals(LocalDate::fromEpochDay(first + static_cast<std::int64_t>(i))));
        return out;
    }
    // An ordered map gives the same ascending days as the table, which callers that stop at the
    // first later day depend on.
    std::map<std::int64_t, DaySums> days;
    for (const auto* s : series)
        for (const DailyValuation& v : s->points) days[v.date.epochDay()].add(v);
    out.reserve(days.size());
    for (const auto& [day, sums] : days) out.push_back(sums.totals(LocalDate::fromEpochDay(day)));
    return out;
}

std::optional<PnlDayPair> sumSelectedValuationsAround(const KernelResult& result,
                                                      const std::vector<std::string>& selected, LocalDate day) {
    const auto series = selectedSeries(result, selected);
    DaySums current;
    std::optional<LocalDate> previousDay;
    for (const auto* s : series) {
        const auto [at, before] = pointsAround(*s, day);
        for (auto it = at; it != s->points.end() && it->date == day; ++it) current.add(*it);
        // The previous day is the latest one before `day` on which some selected account has a
        // point, so it need not be the calendar day before.
        if (before != s->points.end() && (!previousDay || before->date > *previousDay)) previousDay = before->date;
    }
    // Both ends are needed for a change: a day nobody valued, or one with nothing before it, gives
    // no pair.
    if (!current.valued || !previousDay) return std::nullopt;
    // A second pass, because the common previous day is known only after all series were looked
    // at. An account whose last point is older adds nothing here.
    DaySums previous;
    for (const auto* s : series) {
        const auto [at, before] = pointsAround(*s, *previousDay);
        for (auto it = at; it != s->points.end() && it->date == *previousDay; ++it) previous.add(*it);
    }
    return PnlDayPair{previous.totals(*previousDay), current.totals(day)};
}

// Gives each requested id an entry, with the service's answer for the as-of day.
std::unordered_map<std::string, std::optional<double>> pnlAssetVolatilities(const CanonicalFacts& facts,
                                                                           const std::vector<std::string>& assetIds,
                                                                           SymbolVolatilityService& service) {
    std::unordered_map<std::string, std::optional<double>> out;
    if (assetIds.empty()) return out;
    const std::unordered_set<std::string> wanted(assetIds.begin(), assetIds.end());
    std::unordered_map<std::string, std::vector<QuoteObservation>> observations;
    // One pass sorts the wanted quotes by asset, instead of searching all quotes again for each
    // id.
    for (const QuoteObservation& quote : facts.quotes) {
        const std::string assetId(std::string_view(quote.assetId));
        if (wanted.count(assetId)) observations[assetId].push_back(quote);
    }
    // For an asset without quotes, operator[] creates an empty list, so the service is still asked
    // and the id still gets an entry.
    for (const auto& assetId : assetIds)
        out[assetId] = service.volatilityFor(facts.policy.asOf, assetId, observations[assetId]);
    return out;
}

}  // namespace qv
