/*
 * Turns a kernel result into a daily profit-and-loss series and converts the widget's settings to
 * and from props. The build sums the selected accounts' valuations per day, then compares each day
 * with the one before it through dailyPnlOf and dailyPnlPercentOf, both in the base currency. Just
 * the finished amount is converted for display, so a missing rate costs the amount but not the
 * percent. The date helpers work on calendar days, and the hashes let settings and requests serve
 * as keys.
 */
#include "features/dashboard/pnl/daily_pnl_models.h"

#include "core/money/currency_rules.h"
#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"

namespace qv {

DailyPnlCalendarConfig DailyPnlCalendarConfig::fromProps(const DashboardJson& props) {
    DailyPnlCalendarConfig out;
    out.showTitle = propsFlagUnlessFalse(props, "showTitle");
    out.showPercent = propsFlagOnlyTrue(props, "showPercent");
    // Needs showPercent read first: when the props switch off both figures, the amount is turned
    // back on so that a day still has one to show.
    out.showAmount = propsFlagUnlessFalse(props, "showAmount") || !out.showPercent;
    out.displayCurrency = displayCurrencyFromProps(props);
    return out;
}

DashboardJson DailyPnlCalendarConfig::toProps() const {
    return mergeInto(DashboardJson::object());
}

DashboardJson DailyPnlCalendarConfig::mergeInto(const DashboardJson& existing) const {
    DashboardJson out = existing.is_object() ? existing : DashboardJson::object();
    out["showTitle"] = showTitle;
    out["showAmount"] = showAmount;
    out["showPercent"] = showPercent;
    out["displayCurrency"] = jsonOrNull(displayCurrency);
    return out;
}

DashboardJson previewDailyPnlCalendarProps() {
    return DailyPnlCalendarConfig{}.toProps();
}

std::optional<DateTime> DailyPnlCalendarData::firstMonth() const {
    if (points.empty()) return std::nullopt;
    const DateTime& first = points.front().date;
    return DateTime::local(first.year(), first.month(), 1);
}

std::map<std::int64_t, DailyPnlCalendarPoint> DailyPnlCalendarData::pointsByDate() const {
    std::map<std::int64_t, DailyPnlCalendarPoint> out;
    // When two points share a key, the later one stays. Keys sort as dates do, so the map runs
    // chronologically.
    for (const auto& point : points) out.insert_or_assign(dailyPnlDateKey(point.date), point);
    return out;
}

Decimal dailyPnlOf(const PnlDayTotals& previous, const PnlDayTotals& current) {
    // Money paid in raises the value without being profit: from 1010 to 1495 with 500 paid in
    // gives 1495 - 1010 - 500 = -15.
    return normalizeKernelDecimal(current.performanceValue - previous.performanceValue - current.inflow +
                                  current.outflow);
}

std::optional<Decimal> dailyPnlPercentOf(const PnlDayTotals& previous, const Decimal& pnl) {
    if (previous.performanceValue.sign() <= 0) return std::nullopt;
    // A fraction to 8 places, not scaled to percent: 10 on 1000 gives 0.01.
    return pnlQuotient(pnl, previous.performanceValue, 8);
}

std::int64_t dailyPnlDateKey(const DateTime& date) {
    const CivilDate c = date.date();
    return c.year * 10000 + c.month * 100 + c.day;
}

DateTime dailyPnlShiftDay(const DateTime& date, int days) {
    // Steps the civil day, because adding 24 hours would miss midnight when the clocks change.
    return pnlLocalMidnight(pnlLocalDay(date).addDays(days));
}

DailyPnlCalendarData buildDailyPnlCalendarData(const DailyPnlCalendarRequest& request, const KernelResult& result) {
    const CanonicalFacts& facts = result.facts();
    const std::string base = normalizeCurrencyCode(facts.policy.baseCurrency);
    const std::string display = request.displayCurrency ? normalizeCurrencyCode(*request.displayCurrency) : base;

    DailyPnlCalendarData out;
    out.displayCurrency = display;
    out.asOf = pnlLocalMidnight(facts.policy.asOf);
    const PnlAccountSelection accounts = selectPnlAccounts(facts, request.accountIds, false);
    out.availableAccountCount = static_cast<int>(accounts.eligible.size());
    out.selectedAccountCount = static_cast<int>(accounts.selected.size());

    const std::vector<PnlDayTotals> days = sumSelectedValuations(result, accounts.selected);
    // A single day has nothing to be compared with, and with no days the size() - 1 below would
    // wrap around.
    if (days.size() < 2) return out;
    const FxSurface* fx = display == base ? nullptr : &result.surfaces().fx;
    out.points.reserve(days.size() - 1);
    for (std::size_t i = 1; i < days.size(); ++i) {
        const PnlDayTotals& p = days[i - 1];
        const PnlDayTotals& c = days[i];
        const Decimal pnl = dailyPnlOf(p, c);
        DailyPnlCalendarPoint point;
        point.date = pnlLocalMidnight(c.date);
        // Leaves before the conversion, so an unpriced day never sets fxMissing.
        if (!pnlDayKnown(p, c)) {
            point.unpriced = true;
            out.unpricedDays = true;
            out.points.push_back(std::move(point));
            continue;
        }
        // A null fx means display equals base. Otherwise the amount is converted for its own day,
        // not for asOf.
        if (!fx) {
            point.amount = pnl;
        } else if (auto converted = fx->convert(pnl, base, display, c.date)) {
            point.amount = normalizeKernelDecimal(*converted);
        } else {
            out.fxMissing = true;
        }
        point.percent = dailyPnlPercentOf(p, pnl);
        out.points.push_back(std::move(point));
    }
    return out;
}

}  // namespace qv

std::size_t std::hash<qv::DailyPnlCalendarConfig>::operator()(const qv::DailyPnlCalendarConfig& c) const noexcept {
    // One bit per flag, so the eight combinations start from different seeds.
    std::size_t seed = (c.showTitle ? 1u : 0u) | (c.showAmount ? 2u : 0u) | (c.showPercent ? 4u : 0u);
    qv::pnlHashCombine(seed, qv::pnlHashText(c.displayCurrency));
    return seed;
}

std::size_t std::hash<qv::DailyPnlCalendarRequest>::operator()(const qv::DailyPnlCalendarRequest& r) const noexcept {
    std::size_t seed = qv::pnlHashAccountIds(r.accountIds);
    qv::pnlHashCombine(seed, qv::pnlHashText(r.displayCurrency));
    return seed;
}
