/*
 * Measures one scope over a span of days, from its daily valuations to a finished result. The
 * entry point cuts a window of valuation pointers out of the scope's series, then hands it to the
 * holdings-only or mixed path, or measures it here when no account tracks holdings. Here the
 * window passes through a daily chain for the time-weighted return, a root search for the
 * money-weighted one and a plain value ratio. The chain's samples also feed risk and the drawn
 * curve. Each step returns an absent number plus diagnostic codes where data falls short, and the
 * entry point merges those codes into status, notes and summary.
 */
#include "kernel/measure.h"

#include <cmath>
#include <limits>

#include "kernel/compile.h"
#include "kernel/kernel_decimal.h"
#include "kernel/log_volatility.h"
#include "kernel/measure_detail.h"

namespace qv {

using measure_detail::TwrSample;
using measure_detail::wholeDays;
using measure_detail::Window;

namespace {

constexpr double kDaysPerYear = 365.25;

const Decimal& minReturnBase() {
    static const Decimal one(1);
    return one;
}

double finiteOrZero(double value) {
    return std::isfinite(value) ? value : 0.0;
}

// A partly priced day still counts as valued: the chain goes on and adds a warning. Only
// `unavailable` stops a pair.
bool isValued(const DailyValuation& p) {
    return p.valueStatus != ValueStatus::unavailable;
}

bool basisIncomplete(const DailyValuation& p) {
    return p.basisStatus == BasisStatus::unknown || p.basisStatus == BasisStatus::partialUnknown;
}

// A non-empty `reasons` means `twr` is absent, while `samples` still holds one entry for each pair
// of neighbouring days, so the curve can be drawn anyway.
struct TwrComputation {
    std::optional<double> twr;
    std::vector<TwrSample> samples;
    std::vector<DiagnosticCode> warnings;
    std::vector<DiagnosticCode> reasons;
};

struct IrrComputation {
    std::optional<double> irr;
    std::vector<DiagnosticCode> reasons;
};

// Links the pairs of neighbouring days: r = (v1 + outflow − v0 − inflow) ÷ (v0 + inflow), so money
// in counts from the start of the sub-period and money out at its end. With v0 = 1000, inflow 600
// and v1 = 1800, r = 200 ÷ 1600 = 0.125. The chain starts at the first pair with a positive v0 and
// a denominator of at least 1; earlier pairs that merely fail this are passed over without a
// reason.
TwrComputation timeWeightedReturns(const Window& window) {
    TwrComputation out;
    Decimal growth(1);
    bool started = false;
    bool warned = false;
    for (std::size_t i = 1; i < window.size(); ++i) {
        const DailyValuation& prev = *window[i - 1];
        const DailyValuation& cur = *window[i];
        const std::int64_t days = wholeDays(prev.date, cur.date);
        // Reads `growth` when called, so a pair left out repeats the last cumulative return and
        // the curve stays flat across that day.
        auto excluded = [&] {
            out.samples.push_back({cur.date, 0.0, finiteOrZero((growth - Decimal(1)).toDouble()), true, days});
        };
        const FlowSource source = cur.flow.source;
        // Tested before the values, so a pair with both problems reports the unknown flow and not
        // the coverage gap.
        if (measure_detail::isUnknownFlow(source)) {
            out.reasons.push_back(DiagnosticCode::twrUnknownFlow);
            excluded();
            continue;
        }
        if (!isValued(prev) || !isValued(cur)) {
            out.reasons.push_back(DiagnosticCode::twrCoverageUnavailable);
            excluded();
            continue;
        }
        if (!warned && (prev.valueStatus != ValueStatus::complete || cur.valueStatus != ValueStatus::complete)) {
            out.warnings.push_back(DiagnosticCode::partialUnpricedRows);
            warned = true;
        }
        const Decimal inflow = cur.flow.inflowBase();
        const Decimal outflow = cur.flow.outflowBase();
        const bool exactSource = source == FlowSource::noFlow || source == FlowSource::cashAmount ||
                                 source == FlowSource::securityAtMarket || source == FlowSource::mixedExact;
        // A zero flow of inexact source cannot distort the return, so the warning needs an amount
        // as well.
        if (!exactSource && (!inflow.isZero() || !outflow.isZero())) {
            out.warnings.push_back(DiagnosticCode::degradedFlowProvenance);
        }
        const Decimal v0 = prev.performanceValueBase();
        const Decimal v1 = cur.performanceValueBase();
        // Once the chain runs, both values must be non-negative. Before that a negative v0 is let
        // through, to be passed over silently below: −5, 100, 110 gives 0.1 from its last pair. A
        // drop from 100 to −5 does get a reason, because v0 was already usable.
        if ((v0.sign() >= 0 && v1.sign() >= 0) || (!started && v0.isNegative())) {
            const Decimal denominator = v0 + inflow;
            const bool tiny = denominator.sign() >= 0 && denominator < minReturnBase();
            // An inflow can itself be negative: 110 with an inflow of −200 gives a denominator of
            // −90. That is an error only where the chain runs or could have started; a negative v0
            // before the start falls through to the silent branch.
            if (denominator.isNegative() && (started || v0.sign() > 0)) {
                out.reasons.push_back(DiagnosticCode::twrNegativeDenominator);
                excluded();
            } else if (started || (v0.sign() > 0 && !tiny)) {
                // A tiny denominator gets here only after the start. Its return is set to 0, which
                // leaves growth as it was, and the sample is marked excluded so that it stays out
                // of volatility and drawdown.
                const Decimal r = tiny ? Decimal() : divideDecimal(v1 + outflow - v0 - inflow, denominator);
                // Rounding at each link keeps the product's digits from growing with the number of
                // days; the final return therefore carries these rounded steps.
                const Decimal next = (growth * (Decimal(1) + r)).round(kKernelScale);
                const double rd = r.toDouble();
                const double gd = (next - Decimal(1)).toDouble();
                if (!std::isfinite(rd) || !std::isfinite(gd)) {
                    out.reasons.push_back(DiagnosticCode::twrOutOfRange);
                    excluded();
                } else {
                    // Growth is committed only after both doubles prove finite, so a pair out of
                    // range leaves the chain at its previous level.
                    growth = next;
                    out.samples.push_back({cur.date, rd, gd, tiny, days});
                }
                started = true;
            } else {
                excluded();
            }
        } else {
            out.reasons.push_back(DiagnosticCode::twrNegativeValue);
            excluded();
        }
    }
    if (!started) {
        // One broken pair withholds the whole return, since a product with a missing link would
        // pass for the return of the full period.
        out.reasons.push_back(DiagnosticCode::twrNoChain);
    } else if (out.reasons.empty()) {
        const double twr = (growth - Decimal(1)).toDouble();
        if (std::isfinite(twr)) {
            out.twr = twr;
        } else {
            out.reasons.push_back(DiagnosticCode::twrOutOfRange);
        }
    }
    return out;
}

// Gain over the base value: (last − base − net flows after the base day) ÷ base. The base is the
// first day, unless its value is negative; then it is the first later day worth at least 1. For
// −5, 100, 110 without flows the base is 100 and the result 0.1. Absent when fewer than two days
// remain from the base on, or the base is not positive.
std::optional<double> simpleValueReturn(const Window& window) {
    if (window.size() < 2) return std::nullopt;
    std::size_t base = 0;
    if (window.front()->performanceValueBase().isNegative()) {
        bool found = false;
        for (std::size_t i = 0; i < window.size(); ++i) {
            if (window[i]->performanceValueBase() >= minReturnBase()) {
                base = i;
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    if (window.size() - base < 2) return std::nullopt;
    const Decimal b = window[base]->performanceValueBase();
    if (b.sign() <= 0) return std::nullopt;
    Decimal flows;
    for (std::size_t i = base + 1; i < window.size(); ++i)
        flows += window[i]->flow.inflowBase() - window[i]->flow.outflowBase();
    return measure_detail::finiteDouble(divideDecimal(window.back()->performanceValueBase() - b - flows, b));
}

struct CashFlow {
    LocalDate date;
    double amount;
};

int signOf(double v) {
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

IrrComputation irrFailure(DiagnosticCode code) {
    return {std::nullopt, {code}};
}

// Annual rate at which the discounted flows sum to zero, seen from the investor: the opening value
// and inflows are paid out (negative), outflows and the closing value come back (positive). It
// first brackets a sign change, then bisects. Each way of failing returns its own code instead of
// a rate.
IrrComputation xirr(const Window& window) {
    if (window.size() < 2) return irrFailure(DiagnosticCode::irrInsufficientFlows);
    for (const DailyValuation* p : window) {
        if (measure_detail::isUnknownFlow(p->flow.source)) return irrFailure(DiagnosticCode::irrUnknownFlow);
    }
    std::vector<CashFlow> flows;
    const Decimal firstValue = window.front()->performanceValueBase();
    if (firstValue.sign() > 0) flows.push_back({window.front()->date, -firstValue.toDouble()});
    // Starts after the first day, whose flows are already contained in the opening value. The
    // unknown-source test above does include that day.
    for (std::size_t i = 1; i < window.size(); ++i) {
        const DailyValuation& p = *window[i];
        const Decimal in = p.flow.inflowBase();
        const Decimal out = p.flow.outflowBase();
        if (in.sign() > 0) flows.push_back({p.date, -in.toDouble()});
        if (out.sign() > 0) flows.push_back({p.date, out.toDouble()});
    }
    const Decimal lastValue = window.back()->performanceValueBase();
    if (lastValue.sign() > 0) flows.push_back({window.back()->date, lastValue.toDouble()});
    if (flows.size() < 2) return irrFailure(DiagnosticCode::irrInsufficientFlows);
    bool positive = false;
    bool negative = false;
    for (const CashFlow& f : flows) {
        positive = positive || f.amount > 0;
        negative = negative || f.amount < 0;
    }
    // Amounts of one sign have no root: deposits of 100 and 100 that end at value 0 give −100 and
    // −100.
    if (!positive || !negative) return irrFailure(DiagnosticCode::irrNoSignChange);

    // Flows of one day share their discount: summed per day, each day is one term.
    std::vector<std::pair<double, double>> terms;  // (years since the first flow, amount)
    for (const CashFlow& f : flows) {
        const double years = static_cast<double>(wholeDays(flows.front().date, f.date)) / kDaysPerYear;
        // Exact comparison of doubles works here: equal whole-day counts divided by the same
        // constant give the same value, and window order puts the flows of one day next to each
        // other.
        if (!terms.empty() && terms.back().first == years) {
            terms.back().second += f.amount;
        } else {
            terms.emplace_back(years, f.amount);
        }
    }
    // Discounts by exp(−years × log1p(rate)), which is (1 + rate)^−years. Near −1 the logarithm
    // runs to minus infinity, hence the cut-off; a sum that overflows comes back absent and ends
    // the search.
    auto npv = [&](double rate) -> std::optional<double> {
        if (rate <= -0.999999999) return std::nullopt;
        const double logGrowth = std::log1p(rate);
        double sum = 0;
        for (const auto& [years, amount] : terms) sum += amount * std::exp(-years * logGrowth);
        if (!std::isfinite(sum)) return std::nullopt;
        return sum;
    };

    // Starting bracket from almost total loss to 1000% a year. The lower end must stay above the
    // cut-off in `npv`.
    double lo = -0.999999;
    double hi = 10.0;
    const auto fLo = npv(lo);
    auto fHi = npv(hi);
    if (!fLo || !fHi) return irrFailure(DiagnosticCode::irrNoConvergence);
    const int loSign = signOf(*fLo);
    // Doubles the upper end until the sign differs from that at `lo`, at most 16 times, so up to
    // 655360. For 100 growing to 2000 in 365 days the root is near 19: the sum is still positive
    // at 10 and negative at 20, so one doubling is enough.
    for (int i = 0; i < 16 && signOf(*fHi) == loSign; ++i) {
        hi *= 2;
        fHi = npv(hi);
        if (!fHi) return irrFailure(DiagnosticCode::irrNoConvergence);
    }
    if (signOf(*fHi) == loSign) return irrFailure(DiagnosticCode::irrNoConvergence);
    // Invariant: the sum at `lo` has `loSign` and the sum at `hi` does not, so the root stays
    // between them. From the first bracket, about 11 wide, 37 halvings bring the width below
    // 1e-10; 128 is just a cap.
    for (int step = 0; step < 128; ++step) {
        const double mid = (lo + hi) / 2;
        const auto f = npv(mid);
        if (!f) return irrFailure(DiagnosticCode::irrNoConvergence);
        if (std::fabs(*f) < 1e-7 || hi - lo < 1e-10) return {mid, {}};
        if (signOf(*f) != loSign) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return irrFailure(DiagnosticCode::irrNoConvergence);
}

// Inverse of `annualize`, without its 30-day minimum: a rate of 0.194764 over 365 days becomes
// 0.194619. With no whole day between the dates the rate is returned as it is.
std::optional<double> periodReturnFromAnnualized(LocalDate from, LocalDate to, double annual) {
    const std::int64_t days = wholeDays(from, to);
    if (days < 1) return annual;
    if (annual <= -1) return -1.0;
    const double r = std::pow(1.0 + annual, static_cast<double>(days) / kDaysPerYear) - 1.0;
    if (!std::isfinite(r)) return std::nullopt;
    return r;
}

// Works on log returns. A sample that lost everything (1 + r ≤ 0) has no logarithm, so it is
// dropped together with its days, which keeps the day total in step with the logs.
std::optional<double> volatility(const std::vector<const TwrSample*>& samples) {
    if (samples.size() < 2) return std::nullopt;
    std::vector<double> logs;
    std::int64_t days = 0;
    for (const TwrSample* s : samples) {
        const double x = 1.0 + s->periodReturn;
        if (x <= 0) continue;
        const double l = std::log(x);
        if (!std::isfinite(l)) continue;
        logs.push_back(l);
        days += s->days;
    }
    return annualizedLogVolatility(logs, days, kDaysPerYear);
}

// Result for a window of no point or one. A single point supplies both dates and is drawn at 0; an
// empty window keeps the requested days, which may be absent.
PerformanceResult noDataResult(const Window& window, std::optional<LocalDate> startDay, std::optional<LocalDate> endDay,
                               const std::string& base, bool holdingsBased, MeasureProfile profile) {
    PerformanceResult r;
    r.currency = base;
    r.start = window.size() == 1 ? std::optional<LocalDate>(window.front()->date) : startDay;
    r.end = window.size() == 1 ? std::optional<LocalDate>(window.front()->date) : endDay;
    r.quality.status = QualityStatus::noData;
    r.quality.reasons = {DiagnosticCode::noValuationPoints};
    r.quality.notes = {{DiagnosticCode::noValuationPoints, "没有足够的估值点计算绩效", DiagnosticSeverity::error, {}}};
    if (window.size() == 1) r.points.push_back({window.front()->date, 0.0});
    r.holdingsBased = holdingsBased;
    if (profile != MeasureProfile::dashboard) {
        PerformanceSummary s;
        s.status = QualityStatus::noData;
        r.summary = s;
    }
    return r;
}

}  // namespace

std::string_view memberName(MeasureProfile profile) {
    switch (profile) {
    case MeasureProfile::full:
        return "full";
    case MeasureProfile::summary:
        return "summary";
    case MeasureProfile::dashboard:
        return "dashboard";
    }
    return "full";
}

namespace measure_detail {

bool isUnknownFlow(FlowSource source) {
    return source == FlowSource::unknown || source == FlowSource::unknownBoundaryTransfer;
}

std::optional<double> finiteDouble(const Decimal& value) {
    const double d = value.toDouble();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

Decimal netFlowsAfterFirst(const Window& window) {
    Decimal flows;
    for (std::size_t i = 1; i < window.size(); ++i)
        flows += window[i]->flow.inflowBase() - window[i]->flow.outflowBase();
    return flows;
}

// Raises the growth to the power 365.25 ÷ days. Below 30 days the result is absent, because the
// exponent would blow small moves up: even at 30 days it is 12.175, turning 0.125 into about 3.2.
// A loss of everything stays −1, as `pow` must not see a negative base.
std::optional<double> annualize(std::optional<double> value, LocalDate from, LocalDate to) {
    const std::int64_t days = wholeDays(from, to);
    if (!value || days < 30) return std::nullopt;
    if (*value <= -1) return -1.0;
    const double r = std::pow(1.0 + *value, kDaysPerYear / static_cast<double>(days)) - 1.0;
    if (!std::isfinite(r)) return std::nullopt;
    return r;
}

// Rebuilds a wealth curve from the samples that count, starting at 1 on `start`, and keeps the
// deepest fall below the running peak. Returns of 0.2, −0.25 and a rise to 1.3 give wealth 1.2,
// 0.9, 1.3: a drawdown of −0.25, peaking on the first sample's day and recovered on the last. With
// no usable sample the fields stay unset.
Risk risk(const std::vector<TwrSample>& samples, LocalDate start) {
    std::vector<const TwrSample*> used;
    for (const TwrSample& s : samples) {
        if (!s.excluded) used.push_back(&s);
    }
    Risk out;
    out.volatility = volatility(used);
    if (used.empty()) return out;
    const Risk volatilityOnly = out;
    double wealth = 1;
    double peak = 1;
    double maxDrawdown = 0;
    LocalDate currentPeak = start;
    LocalDate peakDate = start;
    LocalDate troughDate = used.front()->date;
    std::optional<LocalDate> recovery;
    bool found = false;
    for (const TwrSample* s : used) {
        wealth *= 1.0 + s->periodReturn;
        // An overflowing curve has no meaningful peak, so the volatility alone is returned.
        if (!std::isfinite(wealth)) return volatilityOnly;
        // `>=` lets a flat day move the peak date on, so a fall is dated from the last day at the
        // top. The recovery is the first day back at that level, and has to be noted before `peak`
        // changes.
        if (wealth >= peak) {
            currentPeak = s->date;
            if (found && !recovery) recovery = s->date;
            peak = wealth;
        }
        const double dd = (wealth - peak) / peak;
        // Strictly deeper only: an equal later fall keeps the earlier dates. A new low also
        // discards the recovery found for the former one.
        if (dd < maxDrawdown) {
            found = true;
            recovery.reset();
            troughDate = s->date;
            peakDate = currentPeak;
            maxDrawdown = dd;
        }
    }
    out.maxDrawdown = maxDrawdown;
    out.peakDate = peakDate;
    out.troughDate = troughDate;
    out.recoveryDate = recovery;
    // Runs from peak to recovery, or to the trough while the fall has not been regained.
    out.drawdownDays = wholeDays(peakDate, recovery ? *recovery : troughDate);
    return out;
}

}  // namespace measure_detail

// Needs `facts` and `scopeSeries` set; the request's `disposals`, `events` and `surfaces` are
// dereferenced for the attribution, which the dashboard profile skips. The series must be in date
// order, because the window's front and back are taken as its first and last day.
PerformanceResult measurePerformance(const MeasureRequest& request) {
    const CanonicalFacts& facts = *request.facts;
    const std::string& base = facts.policy.baseCurrency;
    const ValuationSeries& series = *request.scopeSeries;
    const auto& points = series.points;

    const std::optional<LocalDate> startDay =
        request.start ? request.start : (points.empty() ? std::nullopt : std::optional<LocalDate>(points.front().date));
    const std::optional<LocalDate> endDay =
        request.end ? request.end : (points.empty() ? std::nullopt : std::optional<LocalDate>(points.back().date));
    Window window;
    for (const DailyValuation& p : points) {
        if (startDay && p.date < *startDay) continue;
        if (endDay && p.date > *endDay) continue;
        window.push_back(&p);
    }
    // True when the window begins at the series' first point. The period then has no earlier value
    // to compare with, and the summary reports the last value itself as the change.
    const bool fromInception = !startDay || (!window.empty() && !(window.front()->date > points.front().date));

    int holdings = 0;
    int others = 0;
    // An account missing from the facts counts as not tracking holdings. Any holdings account at
    // all keeps the scope off the chain below.
    for (const auto& [id, s] : request.accountSeries) {
        const KernelAccount* account = facts.accounts.find(id);
        if (account != nullptr && account->trackingMode == KernelTrackingMode::holdings) {
            ++holdings;
        } else {
            ++others;
        }
    }
    const MeasureProfile profile = request.profile;
    if (window.size() < 2) return noDataResult(window, startDay, endDay, base, holdings > 0, profile);
    if (holdings > 0 && others == 0) {
        return measure_detail::measureHoldingsOnly(series, base, profile, window, startDay);
    }
    if (holdings > 0) return measure_detail::measureMixedTracking(request, endDay, window, startDay);

    const DailyValuation& first = *window.front();
    const DailyValuation& last = *window.back();
    const LocalDate d0 = first.date;
    const LocalDate d1 = last.date;
    const bool full = profile == MeasureProfile::full;

    TwrComputation twr = timeWeightedReturns(window);
    // Other profiles take an empty computation, which has no reasons either, so a skipped rate
    // does not lower the status.
    IrrComputation irr = full ? xirr(window) : IrrComputation{};
    const std::optional<double> valueReturn = simpleValueReturn(window);

    PerformanceResult result;
    result.currency = base;
    result.start = d0;
    result.end = d1;
    Returns& returns = result.returns;
    returns.twr = twr.twr;
    returns.irr = irr.irr;
    returns.valueReturn = valueReturn;
    if (full) {
        returns.annualizedTwr = measure_detail::annualize(twr.twr, d0, d1);
        returns.annualizedValueReturn = measure_detail::annualize(valueReturn, d0, d1);
    }
    if (irr.irr) returns.irrPeriodReturn = periodReturnFromAnnualized(d0, d1, *irr.irr);
    // Tied to a complete chain: samples with a broken link would give a drawdown for a period that
    // was not measured in full.
    if (full && twr.twr) result.risk = measure_detail::risk(twr.samples, d0);

    std::vector<DiagnosticCode> warnings = twr.warnings;
    if (profile != MeasureProfile::dashboard) {
        result.attribution = measure_detail::attribution(request.accountSeries, *request.disposals, *request.events,
                                                         facts, fromInception, window, *request.surfaces,
                                                         request.eventIndex, request.disposalIndex);
        returns.bookBasisReturn = measure_detail::bookBasisReturn(window);
        const Decimal residual = Attribution::value(result.attribution.residual);
        // An unexplained remainder becomes a warning only above the threshold. This has to come
        // before the status is derived, since the warning turns it to partial.
        if (!residual.isZero() && residual.abs() > measure_detail::residualThreshold(first, last, fromInception)) {
            warnings.push_back(DiagnosticCode::attributionIncomplete);
        }
    }
    std::vector<DiagnosticCode> reasons = twr.reasons;
    reasons.insert(reasons.end(), irr.reasons.begin(), irr.reasons.end());
    const QualityStatus status = reasons.empty() && warnings.empty() ? QualityStatus::ok : QualityStatus::partial;

    static const char* const kBasisText = "期末成本基础不完整，book basis 收益不可用";
    std::vector<QualityNote> summaryNotes;
    if (last.valueStatus == ValueStatus::unavailable) {
        summaryNotes.push_back({DiagnosticCode::coverageUnavailable, "期末估值不可用，摘要金额与盈亏不可计算",
                                DiagnosticSeverity::error, d1});
    }
    if (basisIncomplete(last)) {
        summaryNotes.push_back({DiagnosticCode::basisUnknown, kBasisText, DiagnosticSeverity::warning, d1});
    }
    std::vector<QualityNote> notes = summaryNotes;
    for (DiagnosticCode code : reasons) notes.push_back({code, qualityMessage(code), DiagnosticSeverity::error, d1});
    for (DiagnosticCode code : warnings) notes.push_back({code, qualityMessage(code), DiagnosticSeverity::warning, d1});
    if (basisIncomplete(last)) {
        notes.push_back({DiagnosticCode::basisUnknown, kBasisText, DiagnosticSeverity::warning, d1});
    }

    if (profile != MeasureProfile::dashboard) {
        PerformanceSummary summary;
        // The first day's value matters only when it is subtracted, so a gap there does not spoil
        // a summary from inception.
        if (last.valueStatus == ValueStatus::unavailable ||
            (!fromInception && first.valueStatus == ValueStatus::unavailable)) {
            summary.status = QualityStatus::notApplicable;
        } else {
            summary.status = summaryNotes.empty() ? status : QualityStatus::partial;
            summary.valueChange = fromInception ? last.performanceValueBase()
                                                : last.performanceValueBase() - first.performanceValueBase();
        }
        summary.twr = returns.twr;
        summary.valueReturn = returns.valueReturn;
        summary.bookBasisReturn = returns.bookBasisReturn;
        summary.notes = summaryNotes;
        result.summary = std::move(summary);
    }

    // The lists are moved out here, so nothing below may read them; the summary has already taken
    // its own copy of its notes.
    result.quality = {status, std::move(warnings), std::move(reasons), std::move(notes)};
    result.points.reserve(twr.samples.size() + 1);
    // The curve opens at 0 on the first day and gains one point per sample, excluded ones
    // included, so it has as many points as the window.
    result.points.push_back({d0, 0.0});
    for (const TwrSample& s : twr.samples) result.points.push_back({s.date, s.cumulativeReturn});
    result.holdingsBased = false;
    return result;
}

}  // namespace qv
