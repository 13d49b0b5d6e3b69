/*
 * Builds the widget's lines from a kernel result: profit since a base day, profit per day or
 * month, and the profit of a simulated benchmark holding. One pass over the summed account days
 * works out the raw profit and runs the simulation, carrying units, invested cash and waiting
 * flows from day to day. A base day is then picked at the window's start, and the daily or monthly
 * branch turns raw days into points. Amounts stay in the base currency until a point is written,
 * where one shared converter applies that day's rate. Returns come from the kernel's performance
 * measurement, not from these amounts.
 */
#include "features/dashboard/pnl/pnl_statistics_series.h"

#include "core/money/currency_rules.h"
#include "features/dashboard/pnl/pnl_statistics_models.h"
#include "kernel/kernel_decimal.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

namespace qv {

namespace {

// Decimal places kept when cash is turned into benchmark units.
constexpr int kBenchmarkUnitScale = 18;

// Amounts are in the base currency and count from the start of the series, not of the window; the
// base day's figures are subtracted later.
struct RawDay {
    LocalDate date;
    DateTime at;  // local midnight of the date
    Decimal pnl;
    // Absent until the first usable price, because no units are held before it.
    std::optional<Decimal> benchmarkPnl;
    bool complete = true;  // the day's value leaves out no holding
};

// The result is a fraction, so a gain of one sixteenth is 0.0625. Infinite and NaN returns become
// an absent percent.
std::optional<Decimal> percentOf(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return std::nullopt;
    auto decimal = pnlDecimalFromDouble(*value);
    if (!decimal) return std::nullopt;
    return normalizeKernelDecimal(*decimal);
}

// The benchmark's close on or before the day in major units of the base currency.
std::optional<Decimal> benchmarkPrice(const ResolvedSurfaces& surfaces, const std::string& assetId, LocalDate day,
                                      const std::string& base) {
    const QuoteObservation* quote = surfaces.quotes.latestOnOrBefore(assetId, day);
    if (!quote) return std::nullopt;
    const std::string_view code = quote->currency;
    // The code goes in as quoted; the normalized one serves the comparison and conversion below.
    const Decimal price = toMajorUnits(quote->close, code);
    // The rate is looked up for the quote's own day, which may be earlier than the requested day,
    // so that price and rate belong together.
    if (const std::string normalized = normalizeCurrencyCode(code); normalized != base)
        return surfaces.fx.convert(price, normalized, base, quote->day);
    return price;
}

// Converts the amounts of points and remembers in fxMissing that a rate was lacking. The flag is
// not reset, so one instance serves a whole build. It holds a reference to the result, which must
// outlive it.
class DisplayConverter {
public:
    DisplayConverter(const KernelResult& result, std::string base, std::string display)
        : result_(result), base_(std::move(base)), display_(std::move(display)) {}

    std::optional<Decimal> operator()(const std::optional<Decimal>& value, LocalDate date) {
        // An absent amount passes through without touching fxMissing, which stands for a missing
        // rate alone.
        if (!value) return std::nullopt;
        if (display_ == base_) return normalizeKernelDecimal(*value);
        auto converted = result_.surfaces().fx.convert(*value, base_, display_, date);
        if (!converted) {
            fxMissing = true;
            return std::nullopt;
        }
        return normalizeKernelDecimal(*converted);
    }
    bool fxMissing = false;

private:
    const KernelResult& result_;
    std::string base_;
    std::string display_;
};

}  // namespace

PnlStatisticsData buildPnlStatisticsData(const PnlStatisticsRequest& request, const KernelResult& result) {
    const CanonicalFacts& facts = result.facts();
    const std::string base = normalizeCurrencyCode(facts.policy.baseCurrency);
    const std::string display = request.displayCurrency ? normalizeCurrencyCode(*request.displayCurrency) : base;
    PnlStatisticsData out;
    out.currency = display;

    // Days are compared by their local midnights, so the window ends on one as well and still
    // includes the as-of day.
    const DateTime end = pnlLocalMidnight(facts.policy.asOf);
    const DateTime start = pnlStatisticsRangeStartFor(request.range, end, request.period);

    const PnlAccountSelection accounts = selectPnlAccounts(facts, request.accountIds, true);
    out.eligibleAccountCount = static_cast<int>(accounts.eligible.size());
    out.selectedAccountCount = static_cast<int>(accounts.selected.size());
    const std::vector<PnlDayTotals> series = sumSelectedValuations(result, accounts.selected);

    const std::optional<std::string>& benchmarkId = request.benchmarkAssetId;
    if (benchmarkId) {
        if (const KernelAsset* asset = facts.assets.find(*benchmarkId)) out.benchmarkName = asset->name;
    }
    const bool hasQuotes = benchmarkId && result.surfaces().quotes.hasQuotes(*benchmarkId);
    // An empty series must leave here, because the code below takes raw.front(). No benchmark
    // points exist yet, so the quotes alone decide whether the benchmark is missing.
    if (series.empty()) {
        out.benchmarkMissing = benchmarkId && !hasQuotes;
        return out;
    }

    // Returns by day: cumulative since the window start, and each point's step from the one before.
    PerformanceOptions options;
    options.accountIds = std::set<std::string>(accounts.selected.begin(), accounts.selected.end());
    options.start = start;
    options.end = end;
    const auto performance = PortfolioKernel::performance(result, MeasureProfile::summary, kScopeId, options);
    std::unordered_map<std::int64_t, double> cumulativeReturn;
    std::unordered_map<std::int64_t, double> stepReturn;
    if (performance) {
        const auto& points = performance->points;
        // Returns compound, so steps are divided, not subtracted: 0.10 followed by 0.21 is a step
        // of 1.21 / 1.10 - 1 = 0.10. The first point has no step, and after a total loss (before
        // is 0) there is nothing to divide by, so that day gets no percent.
        for (std::size_t i = 0; i < points.size(); ++i) {
            cumulativeReturn[points[i].date.epochDay()] = points[i].cumulativeReturn;
            if (i == 0) continue;
            const double before = 1 + points[i - 1].cumulativeReturn;
            if (before <= 0) continue;
            stepReturn[points[i].date.epochDay()] = (1 + points[i].cumulativeReturn) / before - 1;
        }
    }
    const auto returnOn = [](const std::unordered_map<std::int64_t, double>& map,
                             LocalDate date) -> std::optional<double> {
        const auto it = map.find(date.epochDay());
        if (it == map.end()) return std::nullopt;
        return it->second;
    };

    // The raw days, with the benchmark bought and sold by every external flow.
    const ResolvedSurfaces* surfaces = hasQuotes ? &result.surfaces() : nullptr;
    std::vector<RawDay> raw;
    raw.reserve(series.size());
    // The simulated holding, the net cash put into it, the flows still waiting for a usable price,
    // and the contribution of the day before.
    Decimal units, invested, pending, previousNc;
    std::optional<Decimal> lastPrice;
    bool started = false;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const PnlDayTotals& v = series[i];
        const Decimal& pv = v.performanceValue;
        const Decimal& nc = v.netContribution;
        RawDay day{v.date, pnlLocalMidnight(v.date), normalizeKernelDecimal(pv - nc), std::nullopt, v.complete()};
        // The first day's flow is its whole net contribution. If that is zero or negative while
        // there is value, the value itself is the opening purchase. previousNc still takes the
        // real contribution, so the next day's flow is the plain difference.
        Decimal flow;
        if (i == 0)
            flow = nc.sign() <= 0 && pv.sign() > 0 ? pv : nc;
        else
            flow = normalizeKernelDecimal(nc - previousNc);
        previousNc = nc;
        if (surfaces) {
            std::optional<Decimal> price = benchmarkPrice(*surfaces, *benchmarkId, v.date, base);
            // A price of zero or less cannot be divided by, so it counts as missing. The flow
            // waits, and the holding is valued at the last usable price, if there was one.
            if (!price || price->sign() <= 0) {
                pending = normalizeKernelDecimal(pending + flow);
                price = lastPrice;
            } else {
                // Waiting flows are settled together with today's. With 20 units, 2,000 invested
                // and a withdrawal of 1,000 at 120, 11.66… units and 1,000 invested remain, a
                // profit of 400.
                const Decimal amount = pending + flow;
                if (amount.sign() > 0) {
                    units = units + divideDecimal(amount, *price, kBenchmarkUnitScale);
                } else if (amount.sign() < 0) {
                    units = units - divideDecimal(-amount, *price, kBenchmarkUnitScale);
                    // A withdrawal may exceed the holding's worth. The units stop at zero while
                    // invested still falls by the full amount, so the surplus shows up as profit.
                    if (units.isNegative()) units = Decimal();
                }
                invested = normalizeKernelDecimal(invested + amount);
                started = true;
                pending = Decimal();
            }
            if (started && price)
                day.benchmarkPnl = normalizeKernelDecimal(normalizeKernelDecimal(units * *price) - invested);
            // After an unpriced day this writes back the same price, so it survives a run of such
            // days.
            lastPrice = price;
        }
        raw.push_back(std::move(day));
    }

    // The base day: the last raw day not after the start, else the first one.
    const RawDay* baseDay = &raw.front();
    // The series ascends by date, so the search can stop at the first later day. A start at 23:00
    // on 28 February makes that day the base and 1 March the first day in the window. A start
    // exactly at a valued day's midnight makes that day both, and its point reads zero.
    for (const RawDay& day : raw) {
        if (day.at > start) break;
        baseDay = &day;
    }
    const Decimal basePnl = baseDay->pnl;
    // A benchmark not yet started on the base day counts from zero.
    const Decimal baseBenchmark = baseDay->benchmarkPnl.value_or(Decimal());
    const auto sinceBase = [&](const RawDay& day) { return normalizeKernelDecimal(day.pnl - basePnl); };
    const auto inWindow = [&](const RawDay& day) { return day.at >= start && day.at <= end; };

    // A day's change is only known when both of its ends are completely priced (as in the calendar).
    const auto known = [&](std::size_t k) { return raw[k].complete && raw[k - 1].complete; };
    const auto stepOf = [&](std::size_t k) { return normalizeKernelDecimal(raw[k].pnl - raw[k - 1].pnl); };

    DisplayConverter toDisplay(result, base, display);
    // Days before the first purchase give no point, so this line can be shorter than the
    // cumulative one.
    const auto addBenchmark = [&](const RawDay& day) {
        if (!day.benchmarkPnl) return;
        out.benchmark.push_back(
            {day.at, toDisplay(normalizeKernelDecimal(*day.benchmarkPnl - baseBenchmark), day.date), std::nullopt});
    };

    if (request.period == PnlStatisticsPeriod::daily) {
        for (std::size_t k = 0; k < raw.size(); ++k) {
            const RawDay& day = raw[k];
            if (!inWindow(day)) continue;
            const Decimal cumulative = sinceBase(day);
            if (!day.complete) {
                out.unpricedDays = true;
                out.cumulative.push_back({day.at, std::nullopt, std::nullopt});
            } else {
                out.cumulative.push_back(
                    {day.at, toDisplay(cumulative, day.date), percentOf(returnOn(cumulativeReturn, day.date))});
            }
            // The first day of the series has no day before it and gets no period point. An
            // unpriced day blanks its own change and the next day's, but just one cumulative
            // point.
            if (k > 0 && !known(k)) {
                out.unpricedDays = true;
                out.period.push_back({day.at, std::nullopt, std::nullopt});
            } else if (k > 0) {
                // The base cancels out, which leaves the difference of the two raw profits.
                const Decimal change = normalizeKernelDecimal(cumulative - sinceBase(raw[k - 1]));
                out.period.push_back(
                    {day.at, toDisplay(change, day.date), percentOf(returnOn(stepReturn, day.date))});
            }
            addBenchmark(day);
        }
    } else {
        const RawDay* previousLast = nullptr;
        std::size_t previousLastIndex = 0;
        std::size_t first = 0;
        while (first < raw.size()) {
            std::size_t last = first;
            while (last + 1 < raw.size() && monthKey(raw[last + 1].date) == monthKey(raw[first].date)) ++last;
            const RawDay& lastDay = raw[last];
            // A month is in or out by its last valued day. A month outside the window still
            // updates previousLast below, so the first month shown is measured from the end of the
            // one before.
            if (inWindow(lastDay)) {
                const Decimal cumulative = sinceBase(lastDay);
                const auto lastReturn = returnOn(cumulativeReturn, lastDay.date);
                if (lastDay.complete) {
                    out.cumulative.push_back({lastDay.at, toDisplay(cumulative, lastDay.date), percentOf(lastReturn)});
                } else {
                    out.cumulative.push_back({lastDay.at, std::nullopt, std::nullopt});
                    out.unpricedDays = true;
                }
                // The first month of the series has no earlier month end, so its change counts
                // from its first valued day.
                const RawDay& ref = previousLast ? *previousLast : raw[first];
                // The month's sum leaves out the days whose change is not known.
                Decimal skipped;
                // With profits 0, 10, 5 and 30 and the third day unpriced, the steps -5 and 25 are
                // unknown. skipped is then 20, and the month shows 30 - 20 = 10.
                for (std::size_t k = previousLast ? previousLastIndex + 1 : first + 1; k <= last; ++k)
                    if (!known(k)) skipped += stepOf(k);
                if (std::any_of(raw.begin() + static_cast<std::ptrdiff_t>(first),
                                raw.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                                [](const RawDay& d) { return !d.complete; }))
                    out.unpricedDays = true;
                const Decimal change = normalizeKernelDecimal(cumulative - sinceBase(ref) - skipped);
                std::optional<double> monthReturn;
                // Without an earlier month, or without a return on its last day, the level before
                // is 1 and the month's return equals the cumulative one.
                const double before =
                    1 + (previousLast ? returnOn(cumulativeReturn, previousLast->date).value_or(0) : 0);
                if (lastReturn && before > 0) monthReturn = (1 + *lastReturn) / before - 1;
                out.period.push_back({lastDay.at, toDisplay(change, lastDay.date), percentOf(monthReturn)});
                addBenchmark(lastDay);
            }
            previousLast = &lastDay;
            previousLastIndex = last;
            first = last + 1;
        }
    }

    // Read after both branches, because each conversion may still set the flag.
    out.fxMissing = toDisplay.fxMissing;
    // Points without a rate still count as points, so a missing rate alone does not mark the
    // benchmark as missing.
    out.benchmarkMissing = benchmarkId && out.benchmark.empty();
    return out;
}

}  // namespace qv
