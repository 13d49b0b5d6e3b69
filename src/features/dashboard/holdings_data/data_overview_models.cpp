/*
 * Reads and writes the data overview widget's settings and works out its figures from a kernel
 * result. One catalogue table ties each metric to its stored id, display mode and extra flag, and
 * parsing, naming and listing all go through it. The figures come from a portfolio summary, a net
 * worth breakdown and two performance runs over one account scope, with historical profit folded
 * in on request. The rate to the display currency is returned beside the amounts, not multiplied
 * into them.
 */
#include "features/dashboard/holdings_data/data_overview_models.h"

#include "core/money/currency_rules.h"
#include "core/text/strings.h"
#include "kernel/aggregate.h"
#include "kernel/analytics.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/domain/account_historical_pnl.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace qv {

namespace {

// Passed as the id of both performance runs; the accounts they cover come from the options.
constexpr std::string_view kDataOverviewScopeId = "@scope";

struct DataOverviewMetricRow {
    DataOverviewMetric metric;
    std::string_view id;
    DataOverviewDisplayMode display;
    bool extra;
};

constexpr DataOverviewDisplayMode kAmount = DataOverviewDisplayMode::amount;
constexpr DataOverviewDisplayMode kPercent = DataOverviewDisplayMode::percent;

// The rows must stand in the order of the enumerators, because catalogueRow uses the enumerator's
// value as the index. It is also the order in which dataOverviewMetrics lists them.
constexpr DataOverviewMetricRow kDataOverviewCatalogue[] = {
    {DataOverviewMetric::netWorth, "net_worth", kAmount, false},
    {DataOverviewMetric::totalAssets, "total_assets", kAmount, true},
    {DataOverviewMetric::totalLiabilities, "total_liabilities", kAmount, true},
    {DataOverviewMetric::cash, "cash", kAmount, false},
    {DataOverviewMetric::marketValue, "market_value", kAmount, false},
    {DataOverviewMetric::netContributions, "net_contributions", kAmount, false},
    {DataOverviewMetric::historicalPnl, "historical_pnl", kAmount, false},
    {DataOverviewMetric::unrealizedGain, "unrealized_gain", kAmount, false},
    {DataOverviewMetric::holdingGainPct, "holding_gain_pct", kPercent, false},
    {DataOverviewMetric::realizedGain, "realized_gain", kAmount, false},
    {DataOverviewMetric::realizedPlusUnrealized, "realized_plus_unrealized", kAmount, true},
    {DataOverviewMetric::income, "income", kAmount, true},
    {DataOverviewMetric::totalGain, "total_gain", kAmount, false},
    {DataOverviewMetric::cumulativeTwr, "cumulative_twr", kPercent, false},
    {DataOverviewMetric::contributedReturn, "contributed_return", kPercent, false},
    {DataOverviewMetric::monthRealizedGain, "month_realized_gain", kAmount, false},
    {DataOverviewMetric::monthIncome, "month_income", kAmount, true},
    {DataOverviewMetric::monthPnl, "month_pnl", kAmount, false},
    {DataOverviewMetric::monthTwr, "month_twr", kPercent, false},
};

const DataOverviewMetricRow& catalogueRow(DataOverviewMetric metric) {
    return kDataOverviewCatalogue[static_cast<std::size_t>(metric)];
}

// A missing member and a stored null both give none. Other values are compared by their trimmed
// text form, so a number simply matches no name.
std::optional<std::string> textFormOf(const DashboardJson* value) {
    if (!value || value->is_null()) return std::nullopt;
    return trim(dashboardJsonTextOf(*value));
}

// The metric named by an object's "id", else its "metric" when "id" is missing or null.
const DashboardJson* metricIdOf(const DashboardJson& object) {
    const DashboardJson* id = dashboardMember(object, "id");
    // An "id" that is present but names no metric still wins, so "metric" is not tried in its
    // place.
    return id && !id->is_null() ? id : dashboardMember(object, "metric");
}

// Appends unless already taken; false once two are taken.
bool takeSelection(std::vector<DataOverviewMetricSelection>& out, const DataOverviewMetricSelection& selection) {
    // A duplicate is dropped without ending the reading: cash, cash, income takes cash, passes
    // over the second one, then takes income and returns false.
    if (std::find(out.begin(), out.end(), selection) == out.end()) out.push_back(selection);
    return out.size() < 2;
}

std::vector<DataOverviewMetricSelection> parseSelections(const DashboardJson* value) {
    std::vector<DataOverviewMetricSelection> out;
    if (!value || !value->is_array()) return out;
    for (const auto& element : *value) {
        // An unreadable element is skipped and does not use up one of the two places.
        const auto selection = DataOverviewMetricSelection::tryParse(element);
        if (selection && !takeSelection(out, *selection)) break;
    }
    return out;
}

// The older layout: "metrics" (ids or objects) with the display read from "percentMetrics". Every metric
// ends up in its own display mode, so the percent set only matters for the order of reading.
std::vector<DataOverviewMetricSelection> parseLegacySelections(const DashboardJson& props) {
    std::vector<DataOverviewMetricSelection> out;
    const DashboardJson* metrics = dashboardMember(props, "metrics");
    if (!metrics || !metrics->is_array()) return out;
    for (const auto& element : *metrics) {
        // An element is either the id itself or an object holding it. An object with neither
        // member gives a null pointer, which the parser reads as none.
        const DashboardJson* id = element.is_object() ? metricIdOf(element) : &element;
        const auto metric = dataOverviewMetricTryParse(id);
        if (!metric) continue;
        if (!takeSelection(out, {*metric, dataOverviewDisplayModeOf(*metric)})) break;
    }
    return out;
}

// The last valuation point not after the day, in the base currency; none without one.
std::optional<Decimal> netContributionAt(const KernelResult& result, const std::string& accountId, LocalDate asOf) {
    // An account without a series, or with an empty one, gives none and not zero; the caller then
    // adds nothing for it.
    const ValuationSeries* series = result.accountSeries().find(accountId);
    if (!series || series->points.empty()) return std::nullopt;
    const auto& points = series->points;
    // Finds the first point later than the day, so the one before it is wanted. With points on the
    // 1st, 3rd and 5th and the 4th asked for, this stops at the 5th and the 3rd is used. The
    // points must be in ascending date order.
    const auto after = std::upper_bound(points.begin(), points.end(), asOf,
                                        [](LocalDate day, const DailyValuation& v) { return day < v.date; });
    // Every point lies after the day, so there is no earlier one to step back to.
    if (after == points.begin()) return std::nullopt;
    return std::prev(after)->netContributionBase;
}

// Absent as soon as one account's currency has no rate: a partial sum would read as the whole.
std::optional<Decimal> sumHistoricalPnlBase(const std::vector<std::string>& accounts, const KernelResult& result,
                                            LocalDate asOf, const std::string& base,
                                            const DataOverviewHistoricalPnl& historicalPnl, const PnlRateLookup& rate) {
    // Stays at zero when no account has an entry, so a present zero means nothing to add, while
    // none means a rate was lacking.
    Decimal total;
    for (const auto& id : accounts) {
        const auto entry = historicalPnl.find(id);
        if (entry == historicalPnl.end()) continue;
        // A side that is not set counts as zero: profit 100 with loss 30 gives 70, and loss 30
        // alone gives -30.
        const Decimal net = entry->second.profit.value_or(Decimal()) - entry->second.loss.value_or(Decimal());
        // Skipped before the rate is asked for, so an account with nothing to add cannot make the
        // whole sum absent.
        if (net.isZero()) continue;
        const KernelAccount* account = result.facts().accounts.find(id);
        if (!account) continue;
        // The lookup itself may be empty, which counts as having no rate. An account already in
        // the base currency goes through the lookup too.
        const auto r = rate ? rate(account->currency, base, pnlLocalMidnight(asOf)) : std::nullopt;
        if (!r) return std::nullopt;
        total += net * *r;
    }
    return total;
}

}  // namespace

const std::vector<DataOverviewMetric>& dataOverviewMetrics() {
    // Built once, on the first call; the returned reference stays valid afterwards.
    static const std::vector<DataOverviewMetric> all = [] {
        std::vector<DataOverviewMetric> out;
        for (const auto& row : kDataOverviewCatalogue) out.push_back(row.metric);
        return out;
    }();
    return all;
}

std::string_view storageName(DataOverviewMetric metric) {
    return catalogueRow(metric).id;
}

std::string_view storageName(DataOverviewDisplayMode mode) {
    return mode == DataOverviewDisplayMode::percent ? "percent" : "amount";
}

DataOverviewDisplayMode dataOverviewDisplayModeOf(DataOverviewMetric metric) {
    return catalogueRow(metric).display;
}

bool dataOverviewSupportsAmount(DataOverviewMetric metric) {
    return catalogueRow(metric).display == DataOverviewDisplayMode::amount;
}

bool dataOverviewIsExtraMetric(DataOverviewMetric metric) {
    return catalogueRow(metric).extra;
}

// The match is exact after trimming, so "Cash" is not read as cash.
std::optional<DataOverviewMetric> dataOverviewMetricTryParse(const DashboardJson* value) {
    const auto text = textFormOf(value);
    if (!text) return std::nullopt;
    for (const auto& row : kDataOverviewCatalogue)
        if (row.id == *text) return row.metric;
    return std::nullopt;
}

std::optional<DataOverviewDisplayMode> dataOverviewDisplayModeTryParse(const DashboardJson* value) {
    const auto text = textFormOf(value);
    if (!text) return std::nullopt;
    for (const auto mode : {DataOverviewDisplayMode::amount, DataOverviewDisplayMode::percent})
        if (storageName(mode) == *text) return mode;
    return std::nullopt;
}

// Accepts a bare id or an object. A stored "display" is not consulted:
// {"id":"cash","display":"percent"} still reads as an amount, because the mode comes from the
// catalogue.
std::optional<DataOverviewMetricSelection> DataOverviewMetricSelection::tryParse(const DashboardJson& value) {
    const auto metric = dataOverviewMetricTryParse(value.is_object() ? metricIdOf(value) : &value);
    if (!metric) return std::nullopt;
    return DataOverviewMetricSelection{*metric, dataOverviewDisplayModeOf(*metric)};
}

DashboardJson DataOverviewMetricSelection::toJson() const {
    DashboardJson out = DashboardJson::object();
    out["id"] = storageName(metric);
    out["display"] = storageName(display);
    return out;
}

DataOverviewConfig DataOverviewConfig::fromProps(const DashboardJson& props) {
    DataOverviewConfig out;
    out.showTitle = propsFlagUnlessFalse(props, "showTitle");
    auto selections = parseSelections(dashboardMember(props, "selections"));
    // The older layout is also tried when "selections" exists but holds nothing readable.
    if (selections.empty()) selections = parseLegacySelections(props);
    // With nothing readable in either layout, the default selections of the config stay in place.
    if (!selections.empty()) out.selections = std::move(selections);
    out.displayCurrency = displayCurrencyFromProps(props);
    out.includeHistoricalPnl = propsFlagOnlyTrue(props, "includeHistoricalPnl");
    return out;
}

// Only the newer layout is written, so settings read from "metrics" come out as "selections".
DashboardJson DataOverviewConfig::toProps() const {
    DashboardJson out = DashboardJson::object();
    out["showTitle"] = showTitle;
    DashboardJson list = DashboardJson::array();
    for (const auto& selection : selections) list.push_back(selection.toJson());
    out["selections"] = std::move(list);
    out["displayCurrency"] = jsonOrNull(displayCurrency);
    out["includeHistoricalPnl"] = includeHistoricalPnl;
    return out;
}

// For callers without a summary source of their own: makes one for this result and passes it on.
DataOverviewMetrics buildDataOverviewMetrics(const PnlRateLookup& rate, const DataOverviewHistoricalPnl& historicalPnl,
                                             const DataOverviewRequest& request, const KernelResult& result) {
    return buildDataOverviewMetrics(rate, historicalPnl, request, result, freshPortfolioSummaries(result));
}

DataOverviewMetrics buildDataOverviewMetrics(const PnlRateLookup& rate, const DataOverviewHistoricalPnl& historicalPnl,
                                             const DataOverviewRequest& request, const KernelResult& result,
                                             const PortfolioSummarySource& summaries) {
    const CanonicalFacts& facts = result.facts();
    const LocalDate asOf = facts.policy.asOf;
    DataOverviewMetrics out;
    // Both codes are normalized, so the equality test that sets a display rate of 1 does not
    // depend on how they were written.
    out.baseCurrency = normalizeCurrencyCode(facts.policy.baseCurrency);
    out.displayCurrency = request.displayCurrency ? normalizeCurrencyCode(*request.displayCurrency) : out.baseCurrency;

    // Credit cards are eligible here (their balances are liabilities) but contribute nothing.
    const PnlAccountSelection accounts = selectPnlAccounts(facts, request.accountIds, false);
    std::vector<std::string> contributing;
    for (const auto& id : accounts.selected) {
        const KernelAccount* account = facts.accounts.find(id);
        // An id without an account in the facts is left out here as well.
        if (account && account->kind != KernelAccountKind::creditCard) contributing.push_back(id);
    }
    // The scope keeps the credit cards, so the summary, the net worth and both performance runs
    // cover them; only contributions and historical profit use the narrower list.
    const std::set<std::string> scope(accounts.selected.begin(), accounts.selected.end());
    out.selectedAccountCount = static_cast<int>(accounts.selected.size());
    out.availableAccountCount = static_cast<int>(accounts.eligible.size());

    // The result is held in a local because summary is only a reference to what it points to.
    const auto sharedSummary = summaries(SummaryAccountFilter(scope));
    const PortfolioSummary& summary = *sharedSummary;
    const NetWorthBreakdown breakdown = buildNetWorth(result, scope);

    Decimal contributions;
    // An account with no valuation point on or before the day adds nothing, and the others are
    // still summed.
    for (const auto& id : contributing)
        if (const auto c = netContributionAt(result, id, asOf)) contributions += *c;
    // Worked out even when folding is off, so it can be shown as a metric of its own.
    out.historicalPnl = sumHistoricalPnlBase(contributing, result, asOf, out.baseCurrency, historicalPnl, rate);
    // Zero when folding is off or the sum is absent, so the formulas below need no second case.
    const Decimal folded = request.includeHistoricalPnl && out.historicalPnl ? *out.historicalPnl : Decimal();

    PerformanceOptions cumulativeOptions;
    cumulativeOptions.accountIds = scope;
    // Copied after the account ids are set, so both runs cover the same scope and differ only in
    // their dates.
    PerformanceOptions monthOptions = cumulativeOptions;
    // The month runs from its first day to the valuation day, not to the calendar month's end: for
    // 17 May it is 1 May to 17 May.
    monthOptions.start = DateTime::local(asOf.year(), asOf.month(), 1);
    monthOptions.end = pnlLocalMidnight(asOf);
    const std::string scopeId(kDataOverviewScopeId);
    const auto month = PortfolioKernel::performance(result, MeasureProfile::summary, scopeId, monthOptions);
    const auto cumulative = PortfolioKernel::performance(result, MeasureProfile::summary, scopeId, cumulativeOptions);

    if (out.displayCurrency == out.baseCurrency) {
        out.displayRate = Decimal(1);
    } else if (rate) {
        // If the lookup has no rate, the display rate is absent while the base amounts are still
        // filled in.
        out.displayRate = rate(out.baseCurrency, out.displayCurrency, pnlLocalMidnight(asOf));
    }
    // What is folded moves from contributions to gain, so their sum does not change. Contributions
    // of 1000 and a total gain of 200 with 50 folded become 950 and 250, and both pairs add up to
    // 1200.
    out.netContributions = contributions - folded;
    out.totalAssets = breakdown.assets;
    out.totalLiabilities = breakdown.liabilities;
    // Liabilities are held as a positive amount owed: assets of 500 and liabilities of 120 give
    // 380.
    out.netWorth = breakdown.assets - breakdown.liabilities;
    out.cash = summary.cash;
    out.marketValue = summary.marketValue;
    out.costBasis = summary.costBasis;
    out.unrealizedGain = summary.unrealized;
    out.income = summary.income;
    // The same folded amount goes into both realized and total gain, so the two stay consistent
    // with each other. The month figures and the returns below do not include it.
    out.realizedGain = summary.realized + folded;
    out.totalGain = summary.totalGain() + folded;
    if (cumulative && cumulative->returns.twr) out.cumulativeTwr = pnlDecimalFromDouble(*cumulative->returns.twr);
    // Without a run of ok or partial quality, the month figures stay unset, so they are not
    // mistaken for a month with no gain.
    const bool monthValid = month && (month->quality.status == QualityStatus::ok ||
                                      month->quality.status == QualityStatus::partial);
    if (monthValid) {
        out.monthRealizedGain = Attribution::value(month->attribution.realizedPnl);
        out.monthIncome = Attribution::value(month->attribution.income);
        out.monthPnl = month->attribution.pnl();
        // The return can be missing in a valid month, so this one may stay unset while the three
        // amounts are filled.
        if (month->returns.twr) out.monthTwr = pnlDecimalFromDouble(*month->returns.twr);
    }
    return out;
}

}  // namespace qv

std::size_t std::hash<qv::DataOverviewMetricSelection>::operator()(
    const qv::DataOverviewMetricSelection& s) const noexcept {
    // Doubling the metric leaves room for the display mode: with modes valued 0 and 1, metric 3
    // gives 6 or 7 and metric 4 gives 8 or 9, so no two pairs meet.
    return static_cast<std::size_t>(s.metric) * 2 + static_cast<std::size_t>(s.display);
}

// Mixes the accounts, the display currency and the fold flag in a fixed order. Requests that
// compare equal must hash equal, so nothing that equality ignores may be added here.
std::size_t std::hash<qv::DataOverviewRequest>::operator()(const qv::DataOverviewRequest& r) const noexcept {
    std::size_t seed = qv::pnlHashAccountIds(r.accountIds);
    qv::pnlHashCombine(seed, qv::pnlHashText(r.displayCurrency));
    qv::pnlHashCombine(seed, r.includeHistoricalPnl ? 1 : 0);
    return seed;
}
