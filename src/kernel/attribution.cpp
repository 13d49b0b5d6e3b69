// Attribution, the book-basis return, quality texts, the holdings-only and mixed measuring paths
// and the price performance of one asset.

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "kernel/compile.h"
#include "kernel/kernel_decimal.h"
#include "kernel/measure_detail.h"
#include "kernel/surfaces.h"

namespace qv {

using measure_detail::TwrSample;
using measure_detail::wholeDays;
using measure_detail::Window;

namespace {

Decimal attributionN(const Decimal& value) {
    return normalizeKernelDecimal(value);
}

// Amounts into the base currency at their own day's rate (0 without a rate), as FxSurface::convert
// does; the rates of a run are looked up once per currency and day.
class BaseConverter {
public:
    // Keeps references to the base currency and the rate surface, so both must outlive the
    // converter.
    BaseConverter(const CanonicalFacts& facts, const ResolvedSurfaces& surfaces)
        : base_(facts.policy.baseCurrency), fx_(surfaces.fx) {}

    // Zero and base-currency amounts come back as they are, without a lookup or normalising.
    // Otherwise 10 EUR at 1.2 gives 12, and a missing rate gives 0, which makes the amount drop
    // out of the caller's sum.
    Decimal operator()(const Decimal& amount, const std::string& currency, LocalDate day) {
        if (amount.isZero() || currency == base_) return amount;
        const std::optional<Decimal>& rate = rateOf(currency, day);
        return rate ? normalizeKernelDecimal(amount * *rate) : Decimal();
    }

private:
    // A missing rate is stored as well, as an empty optional, so it is not looked up again for
    // that day. The returned reference is meant to be read at once, because a later call with a
    // new currency can make the list grow.
    const std::optional<Decimal>& rateOf(const std::string& currency, LocalDate day) {
        auto byCurrency =
            std::find_if(rates_.begin(), rates_.end(), [&](const auto& e) { return e.first == currency; });
        // The iterator is taken from insert, since growing the vector invalidates the one found
        // before.
        if (byCurrency == rates_.end()) byCurrency = rates_.insert(rates_.end(), {currency, {}});
        auto [it, inserted] = byCurrency->second.try_emplace(day.epochDay());
        if (inserted) it->second = fx_.rate(currency, base_, day);
        return it->second;
    }

    const std::string& base_;
    const FxSurface& fx_;
    // Few currencies: a list searched in order, each with its rates by epoch day.
    std::vector<std::pair<std::string, std::unordered_map<std::int64_t, std::optional<Decimal>>>> rates_;
};

Decimal amountOf(const std::optional<Decimal>& value) {
    return value ? *value : Decimal();
}

// A null point counts as nothing unrealised. Attribution relies on this when an account has no
// starting point: the whole closing figure then becomes the change.
Decimal unrealizedOf(const DailyValuation* p) {
    return p ? p->investmentMarketValue - p->costBasis : Decimal();
}

Decimal unrealizedBaseOf(const DailyValuation* p) {
    return p ? p->investmentMarketValueBase - p->costBasisBase : Decimal();
}

// A basis that does not apply is accepted like a complete one, but it must also be positive
// because callers divide by it.
bool basisKnown(const DailyValuation& last) {
    return (last.basisStatus == BasisStatus::complete || last.basisStatus == BasisStatus::notApplicable) &&
           last.performanceBookBasisBase().sign() > 0;
}

// Starts at the second point: the first day's flow is already inside the opening value from which
// the period is measured.
bool hasUnknownFlowAfterFirst(const Window& points) {
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (measure_detail::isUnknownFlow(points[i]->flow.source)) return true;
    }
    return false;
}

// Both bounds are inclusive, and an absent one leaves that side open. The result holds pointers
// into the series, which must outlive it, and may be empty.
Window pointsBetween(const ValuationSeries& series, std::optional<LocalDate> from, std::optional<LocalDate> to) {
    Window out;
    for (const DailyValuation& p : series.points) {
        if (from && p.date < *from) continue;
        if (to && p.date > *to) continue;
        out.push_back(&p);
    }
    return out;
}

}  // namespace

// Contributions and distributions are the owner's money and the residual is unexplained, so none
// of them is profit. The cash currency effect is left out because the currency effect already
// includes it.
Decimal Attribution::pnl() const {
    return value(income) + value(realizedPnl) + value(unrealizedPnlChange) + value(fxEffect) - value(fees) -
           value(taxes);
}

// The list fills the fields by position, so it must follow the order in which they are declared.
// Every field of the sum is set, even where both sides had none.
Attribution Attribution::plus(const Attribution& o) const {
    auto add = [](const std::optional<Decimal>& a, const std::optional<Decimal>& b) {
        return std::optional<Decimal>(value(a) + value(b));
    };
    return {add(contributions, o.contributions),
            add(distributions, o.distributions),
            add(income, o.income),
            add(realizedPnl, o.realizedPnl),
            add(unrealizedPnlChange, o.unrealizedPnlChange),
            add(fxEffect, o.fxEffect),
            add(cashFxEffect, o.cashFxEffect),
            add(fees, o.fees),
            add(taxes, o.taxes),
            add(residual, o.residual)};
}

// The measuring paths below write their own wording into their notes, for example for holdings
// accounts, so a text changed here does not change there.
std::string qualityMessage(DiagnosticCode code) {
    using C = DiagnosticCode;
    switch (code) {
    case C::twrUnknownFlow:
        return "存在未知边界转账，TWR 片段被排除";
    case C::twrCoverageUnavailable:
        return "部分日期不可估值，TWR 覆盖不完整";
    case C::twrNegativeValue:
        return "组合价值为负，TWR 不可用";
    case C::twrNegativeDenominator:
        return "TWR 分母非正，收益不可用";
    case C::twrOutOfRange:
        return "TWR 超出可计算范围";
    case C::twrNoChain:
        return "没有可链接的 TWR 区间";
    case C::irrInsufficientFlows:
        return "现金流不足，IRR 不可用";
    case C::irrNoSignChange:
        return "现金流没有符号变化，IRR 不可用";
    case C::irrNoConvergence:
        return "IRR 未收敛";
    case C::irrUnknownFlow:
        return "存在未知现金流，IRR 不可用";
    case C::attributionIncomplete:
        return "归因存在未解释残差";
    case C::degradedFlowProvenance:
        return "部分现金流来源为推断值";
    case C::basisUnknown:
        return "成本基础不完整";
    case C::coverageUnavailable:
        return "估值覆盖不可用";
    case C::holdingsTwrNotApplicable:
        return "holdings 模式不计算 TWR";
    case C::holdingsIrrNotApplicable:
        return "holdings 模式不计算 IRR";
    case C::holdingsBasisIncomplete:
        return "holdings 成本基础不完整";
    case C::flowsNotInferred:
        return "无法从持仓快照推断现金流";
    case C::mixedScope:
        return "混合跟踪模式";
    case C::mixedTwrNotApplicable:
        return "混合跟踪模式不计算 TWR/IRR";
    case C::mixedSkippedTwoPoints:
        return "部分账户估值点不足，已跳过";
    case C::mixedSkippedNegative:
        return "部分账户存在负估值，已跳过";
    case C::mixedNonPositiveStart:
        return "部分账户起始估值为非正，已跳过";
    // A code without a text of its own shows its member name, so a new code still yields something
    // readable.
    default:
        return std::string(memberName(code));
    }
}

namespace {

// (out, in) of each pair id with exactly two legs not ignored, by the first out and the first in leg.
std::vector<std::pair<const EconomicEvent*, const EconomicEvent*>> transferPairsOf(
    const std::vector<EconomicEvent>& events) {
    std::vector<std::pair<const EconomicEvent*, const EconomicEvent*>> found;
    // Keys are views into the events' pair ids and the values point at the events, so nothing here
    // may outlive the event list.
    std::unordered_map<std::string_view, std::vector<const EconomicEvent*>> pairs;
    // The hash map has no stable order. This list keeps the ids in order of first appearance,
    // which makes the result repeatable.
    std::vector<std::string_view> pairOrder;
    for (const EconomicEvent& e : events) {
        if (e.ignored || !e.pairId) continue;
        auto [it, inserted] = pairs.try_emplace(e.pairId->view());
        if (inserted) pairOrder.push_back(it->first);
        it->second.push_back(&e);
    }
    for (std::string_view key : pairOrder) {
        const auto& group = pairs.at(key);
        // A group of three legs is dropped whole, because it is not clear which two belong
        // together. Two legs in the same direction pass this test but fail the one for an out and
        // an in leg below.
        if (group.size() != 2) continue;
        const EconomicEvent* out = nullptr;
        const EconomicEvent* in = nullptr;
        for (const EconomicEvent* e : group) {
            if (e->type == ActivityType::transferOut && out == nullptr) out = e;
            if (e->type == ActivityType::transferIn && in == nullptr) in = e;
        }
        if (out != nullptr && in != nullptr) found.emplace_back(out, in);
    }
    return found;
}

// Whether each list is in date order.
template <class Lists>
bool datesAscending(const Lists& lists) {
    // One list out of order turns the flag off for all accounts. Equal dates count as ordered, and
    // an empty index as ascending.
    for (const auto& [account, list] : lists) {
        const bool ascending =
            std::is_sorted(list.begin(), list.end(), [](const auto* a, const auto* b) { return a->date < b->date; });
        if (!ascending) return false;
    }
    return true;
}

// The part of an account's list in date order that can hold the days of a window: from the first
// entry on or after its start (after it when the start itself is left out) to the last on or before
// its end. The whole list when it is not in date order.
template <class T>
std::pair<typename std::vector<const T*>::const_iterator, typename std::vector<const T*>::const_iterator> datedRange(
    const std::vector<const T*>& list, bool ascending, LocalDate d0, LocalDate d1, bool withStart) {
    // Returning too much is harmless here: the callers test the period again for each entry, so
    // the range saves work but does not decide what counts.
    if (!ascending) return {list.begin(), list.end()};
    // With entries on the 1st, 3rd, 3rd and 5th and a start on the 3rd, the range begins at the
    // first entry of the 3rd when the start is included, and at the 5th when it is not.
    const auto from = std::partition_point(list.begin(), list.end(),
                                           [&](const T* x) { return withStart ? x->date < d0 : !(x->date > d0); });
    // The search begins at the lower end found above, so the range cannot turn out reversed.
    const auto to = std::partition_point(from, list.end(), [&](const T* x) { return !(x->date > d1); });
    return {from, to};
}

}  // namespace

// Built once and passed to many measurements, which then need not scan the full ledger for one
// account. Its views and pointers refer to the given events, so that vector must stay alive and
// unchanged as long as the index is used.
LedgerEventIndex indexLedgerEvents(const std::vector<EconomicEvent>& events) {
    LedgerEventIndex index;
    for (const EconomicEvent& e : events)
        if (!e.ignored) index.byAccount[e.accountId.view()].push_back(&e);
    index.datesAscending = datesAscending(index.byAccount);
    index.transferPairs = transferPairsOf(events);
    // Pairs inside one account are filed apart, since a measurement of a single account can count
    // no others.
    for (const auto& pair : index.transferPairs)
        if (pair.first->accountId.view() == pair.second->accountId.view())
            index.transferPairsWithin[pair.first->accountId.view()].push_back(pair);
    return index;
}

// Holds pointers into the disposals, with the same lifetime rule as the ledger index.
DisposalIndex indexDisposals(const std::vector<LotDisposal>& disposals) {
    DisposalIndex index;
    for (const LotDisposal& d : disposals) index.byAccount[d.accountId.view()].push_back(&d);
    index.datesAscending = datesAscending(index.byAccount);
    return index;
}

namespace measure_detail {

// Explains the change in value between the first and last point of the window, which must not be
// empty. Flows come from the window, income and charges from events, realised gains from
// disposals, and unrealised and currency effects from the account series. What these leave over is
// the residual. Both indexes may be null: they shorten the search and do not change the sums.
Attribution attribution(const AccountSeriesRefs& accountSeries, const std::vector<LotDisposal>& disposals,
                        const std::vector<EconomicEvent>& events, const CanonicalFacts& facts, bool fromInception,
                        const Window& window, const ResolvedSurfaces& surfaces, const LedgerEventIndex* index,
                        const DisposalIndex* disposalIndex) {
    const DailyValuation& first = *window.front();
    const DailyValuation& last = *window.back();
    const LocalDate d0 = first.date;
    const LocalDate d1 = last.date;
    const std::string& base = facts.policy.baseCurrency;
    BaseConverter convertBase(facts, surfaces);
    std::unordered_set<std::string_view> considered;
    for (const auto& [id, series] : accountSeries) considered.insert(id);
    // One account: a comparison instead of a lookup per event and disposal.
    const std::optional<std::string_view> only =
        accountSeries.size() == 1 ? std::optional<std::string_view>(accountSeries.front().first) : std::nullopt;
    auto isConsidered = [&](std::string_view id) { return only ? id == *only : considered.count(id) > 0; };
    // The opening value already contains what happened on the first day, so that day is left out
    // unless the period runs from inception, where it starts from zero. For 1 to 31 March, an
    // event on the 1st counts just from inception.
    auto inPeriod = [&](LocalDate t) { return t <= d1 && (fromInception ? t >= d0 : t > d0); };

    Decimal contributions;
    Decimal distributions;
    for (std::size_t i = 1; i < window.size(); ++i) {
        contributions += window[i]->flow.inflowBase();
        distributions += window[i]->flow.outflowBase();
    }
    // From inception the first point's accumulated contribution belongs to the period too. A
    // negative one becomes a distribution: -300 adds 300 to distributions.
    if (fromInception) {
        if (first.netContributionBase.sign() >= 0) {
            contributions += first.netContributionBase;
        } else {
            distributions -= first.netContributionBase;
        }
    }

    Decimal income;
    Decimal fees;
    Decimal taxes;
    Decimal tradeCharges;
    auto book = [&](const EconomicEvent& e) {
        if (!inPeriod(e.date) || !isConsidered(e.accountId)) return;
        income += convertBase(amountOf(e.attributed.income), e.currency, e.date);
        const Decimal fee = convertBase(amountOf(e.attributed.fees), e.currency, e.date);
        const Decimal tax = convertBase(amountOf(e.attributed.taxes), e.currency, e.date);
        fees += fee;
        taxes += tax;
        const bool securityIn = e.type == ActivityType::transferIn && e.action.assetId.has_value();
        // Charges on trades and on incoming securities are collected a second time, to be added
        // back to the unrealised change below. A purchase fee of 5 thus raises fees by 5 and the
        // unrealised line by 5, and the two cancel in the sum.
        if (e.type == ActivityType::buy || e.type == ActivityType::sell || securityIn) tradeCharges += fee + tax;
    };
    // Declared outside the branches because a pointer to it is used further down.
    std::vector<std::pair<const EconomicEvent*, const EconomicEvent*>> ownPairs;
    if (index != nullptr && only) {
        if (const auto it = index->byAccount.find(*only); it != index->byAccount.end()) {
            const auto [from, to] = datedRange(it->second, index->datesAscending, d0, d1, fromInception);
            for (auto e = from; e != to; ++e) book(**e);
        }
    } else {
        for (const EconomicEvent& e : events)
            if (!e.ignored) book(e);
    }
    // One account with an index reads only the pairs with both legs in it, the only ones it counts.
    static const std::vector<std::pair<const EconomicEvent*, const EconomicEvent*>> noPairs;
    // A pointer avoids copying the list. The static empty list gives it a valid target when the
    // account has no pairs of its own.
    const std::vector<std::pair<const EconomicEvent*, const EconomicEvent*>>* pairs = &noPairs;
    if (index == nullptr) {
        ownPairs = transferPairsOf(events);
        pairs = &ownPairs;
    } else if (!only) {
        pairs = &index->transferPairs;
    } else if (const auto it = index->transferPairsWithin.find(*only); it != index->transferPairsWithin.end()) {
        pairs = &it->second;
    }
    const auto& transferPairs = *pairs;

    Decimal realized;
    auto realize = [&](const LotDisposal& d) {
        if (!isConsidered(d.accountId) || !inPeriod(d.date)) return;
        // A disposal whose basis or proceeds are unknown in the base currency is not guessed at.
        // Its effect on value then shows up in the residual.
        if (d.costBasisBaseKnown && d.proceedsBaseKnown) realized += d.realizedBase;
    };
    if (disposalIndex != nullptr && only) {
        if (const auto it = disposalIndex->byAccount.find(*only); it != disposalIndex->byAccount.end()) {
            const auto [from, to] = datedRange(it->second, disposalIndex->datesAscending, d0, d1, fromInception);
            for (auto d = from; d != to; ++d) realize(**d);
        }
    } else {
        for (const LotDisposal& d : disposals) realize(d);
    }

    // The currency effect is an exact sum, so the order of pairs does not matter.
    Decimal currencyEffect;
    for (const auto& [out, in] : transferPairs) {
        if (!isConsidered(out->accountId) || !isConsidered(in->accountId)) continue;
        // A pair counts when both legs fall in the period and their currencies differ. In one
        // currency there is no exchange to measure.
        if (!inPeriod(out->date) || !inPeriod(in->date) || out->currency == in->currency) continue;
        if (out->flow().valueKind != FlowValueKind::cash || in->flow().valueKind != FlowValueKind::cash) continue;
        // Each leg converts at its own day's rate. If 110 USD leave and 100 EUR arrive at a rate
        // of 1.2, the effect is 120 - 110 = 10 USD.
        currencyEffect += convertBase(amountOf(in->flow().cashAmount), in->currency, in->date) -
                          convertBase(amountOf(out->flow().cashAmount), out->currency, out->date);
    }

    Decimal unrealized;
    Decimal cashEffect;
    for (const auto& [id, series] : accountSeries) {
        const Window points = pointsBetween(*series, d0, d1);
        if (points.size() < 2) continue;
        const DailyValuation* end = points.back();
        const DailyValuation* start = nullptr;
        // An account without a point on the first day began later, so its unrealised gain is
        // measured from zero, as it is from inception.
        if (!fromInception && points.front()->date == d0) start = points.front();
        const Decimal rate = series->currency == base ? Decimal(1) : end->fxRateToBase;
        // Without a positive closing rate the split into price and currency cannot be made, so the
        // account adds nothing here.
        if (rate.sign() <= 0) continue;
        const Decimal du = unrealizedOf(end) - unrealizedOf(start);
        const Decimal db = unrealizedBaseOf(end) - unrealizedBaseOf(start);
        // The local change is valued at the closing rate, and the rest of the base change is
        // currency. Say an unrealised 100 EUR at 1.1 becomes 200 EUR at 1.2: the base change is
        // 240 - 110 = 130, of which 100 × 1.2 = 120 is price and 10 is currency.
        unrealized += du * rate;
        currencyEffect += db - du * rate;
        const DailyValuation* f = points.front();
        // The same split for cash: 1000 EUR held while the rate goes from 1.1 to 1.2 gain 100 in
        // base with no local change, so all 100 is currency effect.
        cashEffect += (end->cashBalanceBase - f->cashBalanceBase) - (end->cashBalance - f->cashBalance) * rate;
    }

    Attribution a;
    const Decimal unrealizedTotal = unrealized + tradeCharges;
    const Decimal fx = currencyEffect + cashEffect;
    const Decimal valueChange =
        fromInception ? last.performanceValueBase() : last.performanceValueBase() - first.performanceValueBase();
    // Taken from the unrounded parts before any of them is stored, so that rounding does not show
    // up as something unexplained.
    const Decimal residual =
        valueChange - (contributions - distributions + income + realized + unrealizedTotal + fx - fees - taxes);
    a.contributions = roundStored(contributions);
    a.distributions = roundStored(distributions);
    a.income = roundStored(income);
    a.realizedPnl = roundStored(realized);
    a.unrealizedPnlChange = roundStored(unrealizedTotal);
    a.fxEffect = roundStored(fx);
    // Reported as a share of the currency effect, not in addition to it.
    a.cashFxEffect = roundStored(cashEffect);
    a.fees = roundStored(fees);
    a.taxes = roundStored(taxes);
    a.residual = roundStored(residual);
    return a;
}

// Divides the gain by the closing book basis, not the opening value. From 1000 to 1300 with a net
// inflow of 200 and a basis of 1200, the gain is 100 and the return about 8.3%. Fewer than two
// points, an unknown or partly unknown basis, or one not above zero give no return.
std::optional<double> bookBasisReturn(const Window& window) {
    if (window.size() < 2) return std::nullopt;
    const DailyValuation& first = *window.front();
    const DailyValuation& last = *window.back();
    const Decimal basis = last.performanceBookBasisBase();
    if (basis.sign() <= 0) return std::nullopt;
    if (last.basisStatus == BasisStatus::unknown || last.basisStatus == BasisStatus::partialUnknown) {
        return std::nullopt;
    }
    const Decimal gain = last.performanceValueBase() - first.performanceValueBase() - netFlowsAfterFirst(window);
    return finiteDouble(divideDecimal(gain, basis));
}

Decimal residualThreshold(const DailyValuation& first, const DailyValuation& last, bool fromInception) {
    const Decimal lastValue = last.performanceValueBase();
    const Decimal change = fromInception ? lastValue : lastValue - first.performanceValueBase();
    const Decimal m = change.abs() > lastValue.abs() ? change.abs() : lastValue.abs();
    // Written as text so the factor is exactly 0.002, which a binary floating-point literal could
    // not hold.
    const Decimal threshold = m * Decimal("0.002");
    return threshold < Decimal(1) ? Decimal(1) : threshold;
}

// Measures accounts known by their holdings, with value-based returns in place of TWR and IRR.
// From inception the gain is set against the book basis, otherwise against the opening value. The
// window must not be empty.
PerformanceResult measureHoldingsOnly(const ValuationSeries& series, const std::string& baseCurrency,
                                      MeasureProfile profile, const Window& window, std::optional<LocalDate> startDay) {
    const DailyValuation& first = *window.front();
    const DailyValuation& last = *window.back();
    // A start day at or before the first point of the series leaves nothing earlier to compare
    // with, so it is treated as no start day.
    const bool fromInception = !startDay || !(first.date > series.points.front().date);
    const bool unknownFlows = hasUnknownFlowAfterFirst(window);
    const bool known = basisKnown(last);

    std::optional<Decimal> gain;
    std::optional<double> ret;
    if (fromInception) {
        if (known) {
            const Decimal basis = last.performanceBookBasisBase();
            // A value of 1200 on a basis of 1000 gives a gain of 200 and a return of 0.2. Flows
            // need no correction here, because money put in is already part of the basis.
            gain = attributionN(last.performanceValueBase() - basis);
            ret = finiteDouble(divideDecimal(*gain, basis));
        }
    } else if (!unknownFlows && first.performanceValueBase().sign() > 0) {
        // Needs known flows and a positive opening value. From 1000 to 1150 with a net inflow of
        // 100 the gain is 50, a return of 0.05.
        gain = attributionN(last.performanceValueBase() - first.performanceValueBase() - netFlowsAfterFirst(window));
        ret = finiteDouble(divideDecimal(*gain, first.performanceValueBase()));
    }

    // These daily returns feed the chart and the risk figures; they are not reported as a TWR.
    // With unknown flows the list stays empty and the chart keeps just its opening zero.
    std::vector<TwrSample> samples;
    if (!unknownFlows) {
        for (std::size_t i = 1; i < window.size(); ++i) {
            const DailyValuation& p0 = *window[i - 1];
            const DailyValuation& p1 = *window[i];
            const Decimal v0 = p0.performanceValueBase();
            // No return can be taken on a value that is zero or negative. The day is passed over,
            // and the chain goes on from the last cumulative figure.
            if (v0.sign() <= 0) continue;
            const auto r = finiteDouble(
                divideDecimal(attributionN(p1.performanceValueBase() + p1.flow.outflowBase() - v0 - p1.flow.inflowBase()), v0));
            if (!r) continue;
            // Returns are linked by multiplying: 0.05 followed by 0.10 gives 1.05 × 1.10 - 1 =
            // 0.155, not 0.15.
            const double cumulative = samples.empty() ? *r : (samples.back().cumulativeReturn + 1.0) * (*r + 1.0) - 1.0;
            samples.push_back({p1.date, *r, cumulative, false, wholeDays(p0.date, p1.date)});
        }
    }

    PerformanceResult result;
    result.currency = baseCurrency;
    result.start = first.date;
    result.end = last.date;
    if (profile == MeasureProfile::full) {
        result.risk = risk(samples, first.date);
        result.returns.annualizedValueReturn = annualize(ret, first.date, last.date);
    }
    result.returns.valueReturn = ret;
    result.returns.bookBasisReturn = ret;
    result.attribution.unrealizedPnlChange = gain;

    std::vector<DiagnosticCode> reasons;
    if (unknownFlows) reasons.push_back(DiagnosticCode::flowsNotInferred);
    // A missing basis matters just from inception, since a later start divides by the opening
    // value.
    const bool basisIncomplete = fromInception && !known;
    if (basisIncomplete) reasons.push_back(DiagnosticCode::holdingsBasisIncomplete);
    // The first two notes are plain information and do not touch the status, which depends on the
    // return and the reasons.
    std::vector<QualityNote> notes = {
        {DiagnosticCode::holdingsTwrNotApplicable, "holdings 跟踪模式不计算 TWR", DiagnosticSeverity::info, {}},
        {DiagnosticCode::holdingsIrrNotApplicable, "holdings 跟踪模式不计算 IRR", DiagnosticSeverity::info, {}},
    };
    if (unknownFlows) {
        notes.push_back(
            {DiagnosticCode::flowsNotInferred, "无法从持仓快照推断现金流", DiagnosticSeverity::error, last.date});
    }
    if (basisIncomplete) {
        notes.push_back({DiagnosticCode::holdingsBasisIncomplete, "成本基础不完整，无法计算 book basis 收益",
                         DiagnosticSeverity::warning, last.date});
    }
    // No return outranks everything else. A return with a reason is partial, which happens from
    // inception when the basis is known but a later flow is not.
    const QualityStatus status =
        !ret ? QualityStatus::noData : (reasons.empty() ? QualityStatus::ok : QualityStatus::partial);
    // The notes are copied here because the summary below takes them over by move; the order of
    // the two must stay.
    result.quality = {status, {}, std::move(reasons), notes};
    result.points.push_back({first.date, 0.0});
    for (const TwrSample& s : samples) result.points.push_back({s.date, s.cumulativeReturn});
    result.holdingsBased = true;
    if (profile != MeasureProfile::dashboard) {
        result.summary = PerformanceSummary{status, gain, std::nullopt, ret, ret, std::move(notes)};
    }
    return result;
}

// Measures accounts one by one and divides the summed gain by the summed opening values, so larger
// accounts weigh more. With 1000 growing by 100 and 3000 by 60, the return is 160 / 4000 = 4%. An
// account left out adds to neither sum.
PerformanceResult measureMixedTracking(const MeasureRequest& request, std::optional<LocalDate> endDay,
                                       const Window& window, std::optional<LocalDate> startDay) {
    const CanonicalFacts& facts = *request.facts;
    std::vector<QualityNote> notes = {
        {DiagnosticCode::mixedScope, "组合同时包含交易跟踪与持仓跟踪账户", DiagnosticSeverity::info, {}},
        {DiagnosticCode::mixedTwrNotApplicable,
         "混合跟踪模式不计算 TWR/IRR，使用各账户 value return 汇总",
         DiagnosticSeverity::info,
         {}},
    };
    Decimal totalGain;
    Decimal totalBase;
    Attribution sum;
    int skipped = 0;
    std::optional<LocalDate> start;
    std::optional<LocalDate> end;
    // Puts a warning in the notes and raises the count that later turns the status to partial.
    auto skip = [&](DiagnosticCode code, const std::string& text) {
        notes.push_back({code, text, DiagnosticSeverity::warning, {}});
        ++skipped;
    };
    for (const auto& [id, series] : request.accountSeries) {
        const KernelAccount* account = facts.accounts.find(id);
        // A series whose account is not among the facts is passed over without a note.
        if (account == nullptr) continue;
        const Window points = pointsBetween(*series, startDay, endDay);
        if (points.size() < 2) {
            skip(DiagnosticCode::mixedSkippedTwoPoints, "账户 " + account->name + " 估值点不足，已跳过");
            continue;
        }
        // One negative value anywhere in the period rules the account out, even if both ends are
        // positive.
        const bool negative = std::any_of(points.begin(), points.end(), [](const DailyValuation* p) {
            return p->performanceValueBase().isNegative();
        });
        if (negative) {
            skip(DiagnosticCode::mixedSkippedNegative, "账户 " + account->name + " 存在负估值，已跳过");
            continue;
        }
        const Decimal firstValue = points.front()->performanceValueBase();
        const bool holdings = account->trackingMode == KernelTrackingMode::holdings;
        if (holdings) {
            // A holdings account with an unknown flow or no positive opening value is left out
            // here without a note or a count.
            if (hasUnknownFlowAfterFirst(points) || firstValue.sign() <= 0) continue;
        } else if (firstValue.sign() <= 0) {
            skip(DiagnosticCode::mixedNonPositiveStart, "账户 " + account->name + " 起始估值为非正，已跳过");
            continue;
        }
        const Decimal gain = attributionN(points.back()->performanceValueBase() - firstValue - netFlowsAfterFirst(points));
        // Snapshots do not show what caused a gain, so all of it is booked as unrealised.
        if (holdings) {
            Attribution only;
            only.unrealizedPnlChange = gain;
            sum = sum.plus(only);
        } else {
            // The period is never treated as from inception, because the gain above is taken from
            // the account's first value and the parts must explain that same gain. Passing one
            // account lets the indexes be used.
            sum = sum.plus(attribution({{id, series}}, *request.disposals, *request.events, facts, false, points,
                                       *request.surfaces, request.eventIndex, request.disposalIndex));
        }
        totalGain += gain;
        totalBase += firstValue;
        if (!start) start = points.front()->date;
        end = points.back()->date;
    }
    std::optional<double> ret;
    if (totalBase.sign() > 0) ret = finiteDouble(divideDecimal(totalGain, totalBase));
    const QualityStatus status =
        !ret ? QualityStatus::noData : (skipped > 0 ? QualityStatus::partial : QualityStatus::ok);
    // When no account could be measured, the dates of the whole window stand in. Both are thus set
    // before they are dereferenced for annualising.
    if (!start) start = window.front()->date;
    if (!end) end = window.back()->date;

    PerformanceResult result;
    result.currency = facts.policy.baseCurrency;
    result.start = start;
    result.end = end;
    result.returns.valueReturn = ret;
    if (request.profile == MeasureProfile::full) result.returns.annualizedValueReturn = annualize(ret, *start, *end);
    result.attribution = sum;
    std::vector<DiagnosticCode> warnings;
    // One code stands for skipped accounts of whatever cause; the notes tell the causes apart.
    if (skipped > 0) warnings.push_back(DiagnosticCode::mixedSkippedTwoPoints);
    // Copies the notes before the summary moves them away.
    result.quality = {status, std::move(warnings), {}, notes};
    if (request.profile != MeasureProfile::dashboard) {
        result.summary = PerformanceSummary{status, totalGain, std::nullopt, ret, std::nullopt, std::move(notes)};
    }
    return result;
}

}  // namespace measure_detail

// Follows the closing prices alone, in the asset's quote currency, so income and exchange rates
// play no part. The period includes both its end days.
PerformanceResult measureSymbolPerformance(const std::string& assetId, LocalDate start, LocalDate end,
                                           const CanonicalFacts& facts) {
    const KernelAsset* asset = facts.assets.find(assetId);
    PerformanceResult result;
    // An unknown asset, or one without a quote currency, is labelled with the base currency; no
    // price is converted.
    result.currency =
        asset != nullptr && !asset->quoteCurrency.empty() ? asset->quoteCurrency : facts.policy.baseCurrency;
    std::vector<const QuoteObservation*> observations;
    for (const QuoteObservation& q : facts.quotes) {
        if (q.assetId == assetId && q.day >= start && q.day <= end) observations.push_back(&q);
    }
    // Stable, so several quotes of one day keep the order they have in the facts and the result is
    // repeatable.
    std::stable_sort(observations.begin(), observations.end(),
                     [](const QuoteObservation* a, const QuoteObservation* b) { return a->day < b->day; });
    if (observations.size() < 2) {
        // A single quote gives its own day as both start and end; with none, the requested period
        // is returned.
        result.start = observations.empty() ? start : observations.front()->day;
        result.end = observations.empty() ? end : observations.front()->day;
        result.quality.status = QualityStatus::noData;
        result.quality.reasons = {DiagnosticCode::noValuationPoints};
        result.quality.notes = {{DiagnosticCode::noValuationPoints, "标的历史价格不足，无法计算价格绩效",
                                 DiagnosticSeverity::error, std::nullopt}};
        return result;
    }
    const LocalDate firstDay = observations.front()->day;
    const LocalDate lastDay = observations.back()->day;
    Decimal growth(1);
    std::vector<TwrSample> samples;
    result.points.push_back({firstDay, 0.0});
    for (std::size_t i = 1; i < observations.size(); ++i) {
        const QuoteObservation& prev = *observations[i - 1];
        const QuoteObservation& cur = *observations[i];
        const Decimal r = divideDecimal(cur.close, prev.close) - Decimal(1);
        // Closes of 100, 120 and 108 give daily returns of 0.2 and -0.1 and a growth of 1.2 × 0.9
        // = 1.08, so 8% in all. Rounding at each step keeps the product from gaining digits with
        // every quote.
        growth = (growth * (Decimal(1) + r)).round(kKernelScale);
        const double cumulative = (growth - Decimal(1)).toDouble();
        samples.push_back({cur.day, r.toDouble(), cumulative, false, wholeDays(prev.day, cur.day)});
        result.points.push_back({cur.day, cumulative});
    }
    const double twr = (growth - Decimal(1)).toDouble();
    result.start = firstDay;
    result.end = lastDay;
    result.returns.twr = twr;
    // With no flows to take out, the time-weighted and the value return are the same number, and
    // so are their annualised forms below.
    result.returns.valueReturn = twr;
    result.returns.annualizedTwr = measure_detail::annualize(twr, firstDay, lastDay);
    result.returns.annualizedValueReturn = result.returns.annualizedTwr;
    result.risk = measure_detail::risk(samples, firstDay);
    result.quality.status = QualityStatus::ok;
    return result;
}

}  // namespace qv
