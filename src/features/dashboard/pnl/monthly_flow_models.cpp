/*
 * Measures how much an account selection traded in the current local month, sets it beside the net
 * worth and a configured limit, and reads and writes the widget's settings.
 * buildMonthlyFlowMetrics resolves currency and account scope, has calculateMonthlyFlow add up the
 * trades, and converts the net worth separately. Rates come from a lookup that may be empty, so
 * both steps report what could not be converted instead of failing. The helpers at the end turn
 * two amounts into a ratio, and a ratio into a tier or a label.
 */
#include "features/dashboard/pnl/monthly_flow_models.h"

#include "core/database/tables/activity_records.h"
#include "core/domain/activity_type.h"
#include "core/money/currency_rules.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "kernel/analytics.h"
#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Used when the props hold no limit, or one that limitFrom rejects.
const Decimal kDefaultLimit(250000);

// Numbers go through their text form into the decimal parser; strings are trimmed and lose their
// commas first, so "250,000" reads as 250000. Zero, negative and unreadable limits come back
// absent, which makes fromProps fall back to the default.
std::optional<Decimal> limitFrom(const DashboardJson* value) {
    if (!value) return std::nullopt;
    std::string text;
    if (value->is_number() || isDashboardRawNumber(*value)) {
        if (value->is_number_float() && !std::isfinite(value->get<double>())) return std::nullopt;
        text = dashboardJsonTextOf(*value);
    } else if (value->is_string()) {
        text = trim(value->get_ref<const std::string&>());
        text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    } else {
        return std::nullopt;
    }
    auto parsed = Decimal::parse(text);
    if (!parsed || parsed->sign() <= 0) return std::nullopt;
    return parsed;
}

}  // namespace

// These names are written to props and matched again by fromProps, so changing one would stop
// saved charts from being recognized.
std::string_view storageName(MonthlyFlowChart chart) {
    return chart == MonthlyFlowChart::netWorth ? "net_worth" : "limit";
}

std::vector<MonthlyFlowChart> monthlyFlowCharts(MonthlyFlowChartMode mode) {
    switch (mode) {
        case MonthlyFlowChartMode::both: return {MonthlyFlowChart::netWorth, MonthlyFlowChart::limit};
        case MonthlyFlowChartMode::netWorth: return {MonthlyFlowChart::netWorth};
        case MonthlyFlowChartMode::limit: break;
    }
    return {MonthlyFlowChart::limit};
}

// Neither chart counts as limit, so an empty list still maps to a mode.
MonthlyFlowChartMode monthlyFlowChartModeFromCharts(const std::vector<MonthlyFlowChart>& charts) {
    const bool netWorth = std::find(charts.begin(), charts.end(), MonthlyFlowChart::netWorth) != charts.end();
    const bool limit = std::find(charts.begin(), charts.end(), MonthlyFlowChart::limit) != charts.end();
    if (netWorth && limit) return MonthlyFlowChartMode::both;
    return netWorth ? MonthlyFlowChartMode::netWorth : MonthlyFlowChartMode::limit;
}

MonthlyFlowConfig MonthlyFlowConfig::fromProps(const DashboardJson& props) {
    MonthlyFlowConfig out;
    out.showTitle = propsFlagUnlessFalse(props, "showTitle");
    if (const auto* charts = dashboardMember(props, "charts"); charts && charts->is_array()) {
        // Keeps the order of first appearance and skips duplicates and unknown names: ["limit",
        // "x", "limit"] gives limit alone.
        std::vector<MonthlyFlowChart> read;
        for (const auto& element : *charts) {
            if (element.is_null()) continue;
            const auto text = trim(dashboardJsonTextOf(element));
            for (const auto chart : {MonthlyFlowChart::netWorth, MonthlyFlowChart::limit}) {
                if (storageName(chart) == text && std::find(read.begin(), read.end(), chart) == read.end())
                    read.push_back(chart);
            }
        }
        // A list without a single known name leaves the config's default charts in place.
        if (!read.empty()) out.charts = std::move(read);
    }
    out.limitAmount = limitFrom(dashboardMember(props, "limitAmount")).value_or(kDefaultLimit);
    // Older props named the currency "limitCurrency"; a present "displayCurrency" (even null) wins.
    if (const auto* display = dashboardMember(props, "displayCurrency"))
        out.displayCurrency = displayCurrencyOf(display);
    else
        out.displayCurrency = displayCurrencyOf(dashboardMember(props, "limitCurrency"));
    return out;
}

// Starts from an empty object, so unknown keys are not carried over, and a currency read from
// "limitCurrency" is written back as "displayCurrency".
DashboardJson MonthlyFlowConfig::toProps() const {
    DashboardJson out = DashboardJson::object();
    out["showTitle"] = showTitle;
    DashboardJson list = DashboardJson::array();
    for (const auto chart : charts) list.push_back(storageName(chart));
    out["charts"] = std::move(list);
    out["limitAmount"] = limitAmount.toDouble();
    out["displayCurrency"] = jsonOrNull(displayCurrency);
    return out;
}

bool MonthlyFlowConfig::showNetWorthChart() const {
    return std::find(charts.begin(), charts.end(), MonthlyFlowChart::netWorth) != charts.end();
}

bool MonthlyFlowConfig::showLimitChart() const {
    return std::find(charts.begin(), charts.end(), MonthlyFlowChart::limit) != charts.end();
}

// The start belongs to the month and the next start does not. December needs its own branch: 15
// December 2025 gives 1 December 2025 to 1 January 2026.
MonthlyFlowMonth monthlyFlowMonthOf(const DateTime& now) {
    const DateTime local = now.toLocal();
    const std::int64_t year = local.year();
    const int month = local.month();
    return {DateTime::local(year, month, 1), month == 12 ? DateTime::local(year + 1, 1, 1)
                                                         : DateTime::local(year, month + 1, 1)};
}

// Adds the size of buys and sells without netting them: a buy of -300 and a sell of 200 give 500.
// An absent account set admits every account, an empty one none.
MonthlyFlowSum calculateMonthlyFlow(const std::optional<std::set<std::string>>& accountIds,
                                    const std::vector<ActivityRecord>& activities, const PnlRateLookup& rate,
                                    const DateTime& monthStart, const DateTime& nextMonthStart,
                                    const std::string& displayCurrency) {
    MonthlyFlowSum out;
    const std::string display = normalizeCurrencyCode(displayCurrency);
    for (const ActivityRecord& activity : activities) {
        if (accountIds && accountIds->count(activity.accountId) == 0) continue;
        if (activity.status != "posted") continue;
        if (activity.activityDate < monthStart || !(activity.activityDate < nextMonthStart)) continue;
        const ActivityType type = activityTypeFromStorage(activity.type);
        if (type != ActivityType::buy && type != ActivityType::sell) continue;
        std::optional<Decimal> value;
        // A non-zero amount wins; a missing or zero one falls back to quantity times price, so 10
        // at 5 counts as 50.
        if (activity.amount && !activity.amount->isZero())
            value = activity.amount->abs();
        else if (activity.quantity && activity.unitPrice)
            value = (*activity.quantity * *activity.unitPrice).abs();
        if (!value || value->sign() <= 0) continue;
        // A trade booked in a minor unit (pence) counts in its major unit, like every other amount.
        Decimal major = toMajorUnits(*value, trimView(activity.currency));
        const std::string code = normalizeCurrencyCode(activity.currency);
        if (code != display) {
            // Each trade takes the rate for its own date, and an empty lookup counts as no rate.
            const auto factor = rate ? rate(code, display, activity.activityDate) : std::nullopt;
            if (!factor) {
                // The trade is left out of the total, so the noted currency is the sign that the
                // sum is incomplete.
                out.unconvertedCurrencies.insert(code);
                continue;
            }
            major = major * *factor;
        }
        out.total = out.total + major;
    }
    return out;
}

MonthlyFlowMetrics buildMonthlyFlowMetrics(const MonthlyFlowRequest& request, const KernelResult& result,
                                           const std::vector<ActivityRecord>& activities, const PnlRateLookup& rate,
                                           const DateTime& now) {
    const CanonicalFacts& facts = result.facts();
    const std::string base = normalizeCurrencyCode(facts.policy.baseCurrency);
    const std::string display = request.displayCurrency ? normalizeCurrencyCode(*request.displayCurrency) : base;
    std::optional<std::set<std::string>> scope;
    if (request.accountIds) scope.emplace(request.accountIds->begin(), request.accountIds->end());

    MonthlyFlowMetrics out;
    out.displayCurrency = display;
    out.limitAmount = request.limitAmount;
    if (!scope) {
        out.accountCount = static_cast<int>(facts.accounts.size());
    } else {
        // Requested ids that match no account are not counted.
        for (const auto& [id, account] : facts.accounts) out.accountCount += scope->count(id) != 0 ? 1 : 0;
    }
    // The month follows now, while the net worth below is converted at the rate for the kernel's
    // asOf date.
    const MonthlyFlowMonth month = monthlyFlowMonthOf(now);
    MonthlyFlowSum sum = calculateMonthlyFlow(scope, activities, rate, month.start, month.nextStart, display);
    out.flowAmount = sum.total;
    out.unconvertedCurrencies = std::move(sum.unconvertedCurrencies);

    const Decimal netWorth = buildNetWorth(result, scope).netWorth();
    std::optional<Decimal> converted;
    if (base == display) {
        converted = netWorth;
    } else if (rate) {
        if (auto factor = rate(base, display, pnlLocalMidnight(facts.policy.asOf))) converted = netWorth * *factor;
    }
    // Without a rate the amount is zero, so netWorthFxMissing is what tells an unknown net worth
    // from a real zero.
    out.netWorth = converted.value_or(Decimal());
    out.netWorthFxMissing = !converted;
    return out;
}

std::optional<double> monthlyFlowRatio(const Decimal& value, const std::optional<Decimal>& reference) {
    // Guards the division: an absent, zero or negative reference has no ratio.
    if (!reference || reference->sign() <= 0) return std::nullopt;
    return divide(value, *reference).toDouble();
}

// Each bound belongs to the higher tier: 0.5 is already warning and 0.8 already danger.
MonthlyFlowTier monthlyFlowTier(double ratio) {
    if (ratio < 0.5) return MonthlyFlowTier::safe;
    return ratio < 0.8 ? MonthlyFlowTier::warning : MonthlyFlowTier::danger;
}

std::string monthlyFlowPercentLabel(std::optional<double> ratio) {
    // Must precede the cast below, because converting NaN or infinity to an integer is undefined.
    if (!ratio || !std::isfinite(*ratio)) return "--";
    // Rounds to a whole percent: 0.456 becomes 45.6 and then "46%".
    return intText(static_cast<long long>(std::round(*ratio * 100))) + "%";
}

}  // namespace qv

std::size_t std::hash<qv::MonthlyFlowRequest>::operator()(const qv::MonthlyFlowRequest& r) const noexcept {
    std::size_t seed = qv::pnlHashAccountIds(r.accountIds);
    qv::pnlHashCombine(seed, std::hash<qv::Decimal>{}(r.limitAmount));
    qv::pnlHashCombine(seed, qv::pnlHashText(r.displayCurrency));
    return seed;
}
