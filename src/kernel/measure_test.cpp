/*
 * Checks the performance measures in two ways. The first fixture runs the whole kernel on a small
 * ledger, in two time zones, and compares returns, attribution, risk, profiles and caching with
 * figures worked out by hand. The second skips the kernel: it builds daily valuations directly and
 * calls the measuring function, which makes it easy to reach the branches for zero, tiny,
 * negative, unvalued and unknown-flow days. Most expected numbers follow from the few values in
 * the set-up, so a change there has to be carried through the assertions.
 */
#include "kernel/measure.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel/compile.h"
#include "kernel/portfolio_kernel.h"
#include "support/kernel_activity.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

namespace qv {

// Lets GoogleTest print a readable day in failure messages. It is found by argument-dependent
// lookup, so it has to stay out of the unnamed namespace below.
void PrintTo(const LocalDate& value, std::ostream* os) {
    *os << value.dayKey();
}

namespace {

using test_values::d;

LocalDate measureDay(int y, int m, int dd) {
    return LocalDate::fromYmd(y, m, dd);
}

// ---- Over a full kernel run ---------------------------------------------------------------------

// A year of one account: deposit and buy on the first day, two more deposits and a withdrawal on
// the quote days, prices 100 → 120 → 90 → 110 → 130, in UTC and across clock changes.
class YearLedger : public ::testing::TestWithParam<const char*> {
protected:
    // Declared before `request`, so it is constructed first and destroyed last: the local dates
    // built in the constructor body already fall within its lifetime.
    testing::ScopedTimeZone pin{GetParam()};

    YearLedger() {
        // The run ends on 2 January 2024, the day of the last quote and 365 days after the first
        // deposit.
        request.input.policy = KernelPolicy{"USD", measureDay(2024, 1, 2), GetParam()};
        KernelAccount a;
        a.id = "acc";
        a.name = "Broker";
        a.currency = "USD";
        request.input.accounts.push_back(a);
        request.input.assets.push_back(testing::equityAsset("AAPL", "Apple"));
        add("dep1", "DEPOSIT", 2023, 1, 2, "1000");
        add("buy", "BUY", 2023, 1, 2, "1000", "10", "100");
        add("dep2", "DEPOSIT", 2023, 4, 1, "600");
        add("dep3", "DEPOSIT", 2023, 7, 1, "300");
        add("wd", "WITHDRAWAL", 2023, 10, 1, "200");
        quote(2023, 1, 2, "100");
        quote(2023, 4, 1, "120");
        quote(2023, 7, 1, "90");
        quote(2023, 10, 1, "110");
        quote(2024, 1, 2, "130");
    }
    // Adds an activity, by default on the one account. Passing `qty` makes it a trade in AAPL and
    // then needs `price` too, since both are converted in the same branch.
    void add(const char* id, const char* type, int y, int m, int dd, const char* amount, const char* qty = nullptr,
             const char* price = nullptr, const char* account = "acc") {
        KernelActivity a = testing::postedActivity(id, account, type, y, m, dd);
        a.amount = d(amount);
        if (qty) {
            a.assetId = "AAPL";
            a.quantity = d(qty);
            a.unitPrice = d(price);
        }
        request.input.activities.push_back(a);
    }
    void quote(int y, int m, int dd, const char* close) {
        request.input.quotes.push_back(KernelQuote{"AAPL", DateTime::local(y, m, dd), d(close), "USD", "yahoo", {}});
    }
    // Runs the kernel on whatever `request` holds at that moment, so tests change the request
    // first. The log and progress callbacks do nothing.
    KernelResult compute() {
        return PortfolioKernel::compute(
            request, [](const std::string&) {}, [](const KernelProgress&) {});
    }
    KernelRunRequest request;
};

// New York changes its clocks twice within the year and UTC never does; the same expectations for
// both show that days are counted by date and not by elapsed hours.
INSTANTIATE_TEST_SUITE_P(Zones, YearLedger, ::testing::Values("UTC", "America/New_York"));

// On the quote days the account is worth 1000, 1800, 1800, 1800 and 2000. The ten shares carry the
// price moves, while the cash goes 0, 600, 900, 700. Days in between return 0, so four links make
// up the year.
TEST_P(YearLedger, ReturnsAttributionAndDrawdownOfAYear) {
    const KernelResult result = compute();
    std::vector<std::string> lines;
    const auto perf = PortfolioKernel::performance(result, MeasureProfile::full, kScopeId,
                                                   {.log = [&](const std::string& l) { lines.push_back(l); }});
    const PerformanceResult& p = *perf;
    EXPECT_EQ(p.currency, "USD");
    EXPECT_EQ(p.start, measureDay(2023, 1, 2));
    EXPECT_EQ(p.end, measureDay(2024, 1, 2));
    // Sub-periods 200/1600, −300/2100, 200/1800, 200/1800, each step at 12 places: G = 1.190476190477.
    ASSERT_TRUE(p.returns.twr);
    // 1.125 × 0.857142857143 × 1.111111111111 × 1.111111111111, rounded after each link. The chain
    // is decimal until its last step, so the comparison can be this tight.
    EXPECT_DOUBLE_EQ(*p.returns.twr, 0.190476190477);
    EXPECT_DOUBLE_EQ(*p.returns.valueReturn, 0.3);  // (2000 − 1000 − 700) ÷ 1000
    ASSERT_TRUE(p.returns.irr);
    // Looser than the other checks, because the bisection stops once the discounted sum is close
    // enough to zero.
    EXPECT_NEAR(*p.returns.irr, 0.19476444143803973, 1e-6);
    EXPECT_NEAR(*p.returns.irrPeriodReturn, 0.19461892860769558, 1e-6);
    EXPECT_NEAR(*p.returns.annualizedTwr, 0.19061836578539193, 1e-12);  // 365 whole days
    EXPECT_DOUBLE_EQ(*p.returns.bookBasisReturn, 0.176470588235);       // 300 ÷ (700 cash + 1000 cost)
    EXPECT_EQ(p.quality.status, QualityStatus::ok);
    EXPECT_TRUE(p.quality.reasons.empty());
    EXPECT_TRUE(p.quality.warnings.empty());

    const Attribution& a = p.attribution;
    // From inception the first day's deposit counts: 1000 + 600 + 300. The parts add up to the
    // closing value, 1900 − 200 + 300 = 2000, and so leave no residual.
    EXPECT_EQ(a.contributions, d("1900"));
    EXPECT_EQ(a.distributions, d("200"));
    EXPECT_EQ(a.unrealizedPnlChange, d("300"));
    EXPECT_EQ(a.realizedPnl, d("0"));
    EXPECT_EQ(a.fxEffect, d("0"));
    EXPECT_EQ(a.residual, d("0"));
    EXPECT_EQ(a.pnl(), d("300"));

    // Flat days move the peak: the fall on 1 July is measured from 30 June, regained on the last day.
    const Risk& r = p.risk;
    EXPECT_NEAR(*r.maxDrawdown, -0.142857142857, 1e-9);
    EXPECT_EQ(r.peakDate, measureDay(2023, 6, 30));
    EXPECT_EQ(r.troughDate, measureDay(2023, 7, 1));
    EXPECT_EQ(r.recoveryDate, measureDay(2024, 1, 2));
    EXPECT_EQ(r.drawdownDays, 186);
    EXPECT_TRUE(r.volatility.has_value());

    ASSERT_EQ(p.points.size(), 366u);  // the first day and one per following day
    EXPECT_EQ(p.points.front(), (PerformancePoint{measureDay(2023, 1, 2), 0.0}));
    EXPECT_DOUBLE_EQ(p.points.back().cumulativeReturn, 0.190476190477);
    ASSERT_TRUE(p.summary);
    EXPECT_EQ(p.summary->status, QualityStatus::ok);
    EXPECT_EQ(p.summary->valueChange, d("2000"));  // from inception: the last value itself

    // One measurement writes one line. `rfind` with position 0 tests for a prefix, so the rest of
    // the line is free to change.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("measure 完成 | scope=@scope twr=0.19047619", 0), 0u) << lines[0];

    // Memoised by scope, selection, dates and profile; another profile measures again.
    EXPECT_EQ(PortfolioKernel::performance(result, MeasureProfile::full, kScopeId), perf);
    EXPECT_NE(PortfolioKernel::performance(result, MeasureProfile::summary, kScopeId), perf);
}

// The window holds a single move: 1000 becomes 1800 with a deposit of 600, so the return is 200 ÷
// 1600 = 0.125. The opening 1000 belongs to the first day's value and is not a contribution of the
// period. The hours, 15:00 to 9:00, make the span shorter than 30 times 24 hours, yet it still
// counts as 30 days.
TEST_P(YearLedger, PeriodAfterInceptionLeavesOutItsFirstDayAndAnnualisesFromThirtyDays) {
    const KernelResult result = compute();
    // 2 March to 1 April: 30 whole days whatever the clock changes in between.
    const auto p =
        PortfolioKernel::performance(result, MeasureProfile::full, "acc",
                                     {.start = DateTime::local(2023, 3, 2, 15), .end = DateTime::local(2023, 4, 1, 9)});
    EXPECT_EQ(p->start, measureDay(2023, 3, 2));
    EXPECT_DOUBLE_EQ(*p->returns.twr, 0.125);
    EXPECT_TRUE(p->returns.annualizedTwr.has_value());
    EXPECT_EQ(p->attribution.contributions, d("600"));
    EXPECT_EQ(p->attribution.unrealizedPnlChange, d("200"));
    EXPECT_EQ(p->attribution.residual, d("0"));
    // Later than inception, so the first value is subtracted: 1800 − 1000.
    EXPECT_EQ(p->summary->valueChange, d("800"));
    const auto shorter =
        PortfolioKernel::performance(result, MeasureProfile::full, "acc",
                                     {.start = DateTime::local(2023, 3, 3), .end = DateTime::local(2023, 4, 1)});
    EXPECT_FALSE(shorter->returns.annualizedTwr.has_value());  // 29 days
}

// Shows what each profile leaves out, and how two kinds of missing result differ. A credit card
// asked for on its own is not applicable, whereas an id that no account has yields no data.
TEST_P(YearLedger, ProfilesAndMissingScopes) {
    request.input.accounts.push_back(request.input.accounts.front());
    request.input.accounts.back().id = "card";
    request.input.accounts.back().kind = KernelAccountKind::creditCard;
    add("spend", "WITHDRAWAL", 2023, 2, 1, "50", nullptr, nullptr, "card");
    const KernelResult result = compute();
    const auto summary = PortfolioKernel::performance(result, MeasureProfile::summary, kScopeId);
    EXPECT_TRUE(summary->returns.twr.has_value());
    // The summary profile neither searches for a rate nor annualises nor fills in risk; the
    // dashboard profile goes further and also drops attribution, summary and book-basis return.
    EXPECT_FALSE(summary->returns.irr.has_value());
    EXPECT_FALSE(summary->returns.annualizedTwr.has_value());
    EXPECT_EQ(summary->risk, Risk{});
    const auto dashboard = PortfolioKernel::performance(result, MeasureProfile::dashboard, kScopeId);
    EXPECT_EQ(dashboard->attribution, Attribution{});
    EXPECT_FALSE(dashboard->summary.has_value());
    EXPECT_FALSE(dashboard->returns.bookBasisReturn.has_value());

    const auto card = PortfolioKernel::performance(result, MeasureProfile::full, "card");
    EXPECT_EQ(card->quality.status, QualityStatus::notApplicable);
    EXPECT_EQ(card->quality.reasons, std::vector{DiagnosticCode::coverageUnavailable});
    const auto none = PortfolioKernel::performance(result, MeasureProfile::full, "nobody");
    EXPECT_EQ(none->quality.status, QualityStatus::noData);
    EXPECT_EQ(none->quality.reasons, std::vector{DiagnosticCode::noValuationPoints});
}

// Three closes lie in the range, 100, 120 and 90, so the return is 90 ÷ 100 − 1 = −0.1 although
// the fall from the peak is 25%.
TEST_P(YearLedger, SymbolPerformanceChainsTheCloses) {
    const KernelResult result = compute();
    const auto p =
        PortfolioKernel::symbolPerformance(result, "AAPL", DateTime::local(2023, 1, 1), DateTime::local(2023, 7, 1));
    EXPECT_DOUBLE_EQ(*p->returns.twr, -0.1);
    EXPECT_EQ(p->points.size(), 3u);
    EXPECT_NEAR(*p->risk.maxDrawdown, -0.25, 1e-12);  // 120 → 90
    EXPECT_EQ(p->risk.peakDate, measureDay(2023, 4, 1));
    const auto one =
        PortfolioKernel::symbolPerformance(result, "AAPL", DateTime::local(2023, 1, 1), DateTime::local(2023, 2, 1));
    // A single close in the range gives no pair to measure, and both dates become that close's day
    // instead of the requested ones.
    EXPECT_EQ(one->quality.status, QualityStatus::noData);
    EXPECT_EQ(one->start, measureDay(2023, 1, 2));
    EXPECT_EQ(one->end, measureDay(2023, 1, 2));
}

// Replaces the share ledger by 1000 EUR held as cash. The period starts the day after the deposit,
// so there is no flow in it and the value goes from 1100 to 1200 USD through the rate alone.
TEST_P(YearLedger, CashInAnotherCurrencyShowsAsCurrencyEffect) {
    KernelAccount eur;
    eur.id = "eur";
    eur.name = "Euro";
    eur.currency = "EUR";
    request.input.accounts = {eur};
    request.input.activities.clear();
    request.input.policy.asOf = measureDay(2023, 1, 31);
    KernelActivity a;
    a.id = "dep";
    a.accountId = "eur";
    a.type = "DEPOSIT";
    a.status = "POSTED";
    a.date = DateTime::local(2023, 1, 2);
    a.timestamp = a.date;
    a.createdAt = a.date;
    a.currency = "EUR";
    a.amount = d("1000");
    request.input.activities.push_back(a);
    request.input.fxRates = {KernelFxRate{"EUR", "USD", DateTime::local(2023, 1, 1), d("1.1"), "ecb"},
                             KernelFxRate{"EUR", "USD", DateTime::local(2023, 1, 10), d("1.2"), "ecb"}};
    const KernelResult result = compute();
    const auto p =
        PortfolioKernel::performance(result, MeasureProfile::summary, kScopeId, {.start = DateTime::local(2023, 1, 3)});
    // The balance does not move; only its rate does: 1000 × 0.1, counted once in the profit.
    EXPECT_EQ(p->attribution.cashFxEffect, d("100"));
    EXPECT_EQ(p->attribution.fxEffect, d("100"));
    EXPECT_EQ(p->attribution.pnl(), d("100"));
    EXPECT_EQ(p->attribution.residual, d("0"));
    EXPECT_EQ(p->summary->valueChange, d("100"));
}

// ---- Over hand-made series ----------------------------------------------------------------------

struct P {
    int day;
    const char* value;
    const char* inflow = "0";
    const char* outflow = "0";
    FlowSource source = FlowSource::noFlow;
    ValueStatus status = ValueStatus::complete;
};

// Feeds the measuring function without a kernel run. Disposals and events stay empty, so
// attribution has no trades or transfers to explain a change in value.
class Series : public ::testing::Test {
protected:
    Series() {
        facts.policy = KernelPolicy{"USD", measureDay(2024, 12, 31), "UTC"};
        KernelAccount a;
        a.id = "a";
        a.name = "A";
        a.currency = "USD";
        facts.accounts.put("a", a);
    }
    // Treats the whole value as cash in base currency at a rate of 1, with a book basis equal to
    // it. The basis status is set to not applicable, so no note about an incomplete basis gets
    // mixed into the expected ones.
    static ValuationSeries make(const std::string& id, std::initializer_list<P> points) {
        ValuationSeries s;
        s.scopeId = id;
        s.currency = "USD";
        for (const P& p : points) {
            DailyValuation v;
            v.scopeId = id;
            v.date = LocalDate::fromYmd(2024, 1, 1).addDays(p.day);
            v.accountCurrency = "USD";
            v.fxRateToBase = Decimal(1);
            v.cashBalance = v.cashBalanceBase = v.totalValue = v.totalValueBase = d(p.value);
            v.bookBasis = v.bookBasisBase = d(p.value);
            v.valueStatus = p.status;
            v.basisStatus = BasisStatus::notApplicable;
            v.flow = {d(p.inflow), d(p.outflow), p.source};
            s.points.push_back(v);
        }
        return s;
    }
    // Uses the one series both as the scope and as its only account. The request stores the
    // address of `s`; a temporary passed in lives until the full call expression ends, which is
    // long enough.
    PerformanceResult measure(const ValuationSeries& s, MeasureProfile profile = MeasureProfile::full,
                              std::optional<LocalDate> start = std::nullopt) {
        MeasureRequest r;
        r.accountSeries = {{"a", &s}};
        r.disposals = &disposals;
        r.events = &events;
        r.facts = &facts;
        r.profile = profile;
        r.scopeSeries = &s;
        r.surfaces = &surfaces;
        r.start = start;
        return measurePerformance(r);
    }
    CanonicalFacts facts;
    std::vector<LotDisposal> disposals;
    std::vector<EconomicEvent> events;
    ResolvedSurfaces surfaces;
};

// One row for each way a pair of days can go, with the return and the reasons it should leave
// behind. A row with reasons expects no return, even where some of its pairs could be measured.
TEST_F(Series, ChainBranches) {
    struct Case {
        const char* name;
        ValuationSeries series;
        std::optional<double> twr;
        std::vector<DiagnosticCode> reasons;
    };
    using C = DiagnosticCode;
    // In the second row the pair 0 → 100 is passed over, since a chain cannot start from zero, and
    // 100 → 110 gives 0.1. In the third, 0.5 → 0.5 is too small to start; 0.5 plus 99.5 of inflow
    // makes a base of 100 and does start, with return 0. The −5 before the start leaves no reason,
    // but the same −5 after 100 does. An inflow of −200 on 110 brings the base to −90.
    const std::vector<Case> cases = {
        {"flat", make("a", {{0, "1000"}, {1, "1000"}, {2, "1000"}, {3, "1000"}, {4, "1000"}}), 0.0, {}},
        {"starts after a zero value", make("a", {{0, "0"}, {1, "100", "100"}, {2, "110"}}), 0.1, {}},
        {"tiny before and after the start",
         make("a", {{0, "0.5"}, {1, "0.5"}, {2, "100", "99.5"}, {3, "0.5", "0", "99.5"}, {4, "0.5"}}),
         0.0,
         {}},
        {"negative before the start", make("a", {{0, "-5"}, {1, "100"}, {2, "110"}}), 0.1, {}},
        {"negative later value",
         make("a", {{0, "100"}, {1, "-5"}}),
         std::nullopt,
         {C::twrNegativeValue, C::twrNoChain}},
        {"negative after the start",
         make("a", {{0, "100"}, {1, "110"}, {2, "-5"}}),
         std::nullopt,
         {C::twrNegativeValue}},
        {"negative denominator",
         make("a", {{0, "100"}, {1, "110"}, {2, "50", "-200"}}),
         std::nullopt,
         {C::twrNegativeDenominator}},
        {"no chain", make("a", {{0, "0"}, {1, "0"}}), std::nullopt, {C::twrNoChain}},
        {"unknown boundary flow",
         make("a", {{0, "100"}, {1, "110"}, {2, "300", "200", "0", FlowSource::unknownBoundaryTransfer}, {3, "330"}}),
         std::nullopt,
         {C::twrUnknownFlow}},
        {"coverage gap",
         make("a", {{0, "100"}, {1, "0", "0", "0", FlowSource::noFlow, ValueStatus::unavailable}}),
         std::nullopt,
         {C::twrCoverageUnavailable, C::twrNoChain}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The summary profile skips the rate search, so its reasons cannot join those of the chain
        // in the comparison.
        const PerformanceResult p = measure(c.series, MeasureProfile::summary);
        EXPECT_EQ(p.returns.twr, c.twr);
        EXPECT_EQ(p.quality.reasons, c.reasons);
        EXPECT_EQ(p.points.size(), c.series.points.size());  // excluded days are still drawn
    }
    // After the start a tiny pair is a sample with return 0 but stays out of risk: two samples count.
    const PerformanceResult tiny =
        measure(make("a", {{0, "100"}, {1, "110"}, {2, "0.5", "0", "109.5"}, {3, "0.5"}, {4, "0.55"}}));
    EXPECT_TRUE(tiny.risk.volatility.has_value());
    EXPECT_EQ(tiny.points.size(), 5u);
    // The last move, 0.5 to 0.55, is 10% on paper but has a base below 1, so it counts as 0;
    // otherwise the total would be 0.21.
    EXPECT_DOUBLE_EQ(*tiny.returns.twr, 0.1);
}

// The chain goes on after the excluded pair: 300 → 330 is another 10%, so the curve reaches 1.1 ×
// 1.1 − 1 = 0.21, although no total is given.
TEST_F(Series, UnknownBoundaryFlowRemovesTwrAndIrrButKeepsTheCurve) {
    const ValuationSeries s =
        make("a", {{0, "100"}, {1, "110"}, {2, "300", "200", "0", FlowSource::unknownBoundaryTransfer}, {3, "330"}});
    const PerformanceResult p = measure(s);
    EXPECT_FALSE(p.returns.twr);
    EXPECT_FALSE(p.returns.irr);
    EXPECT_FALSE(p.returns.annualizedTwr);
    EXPECT_EQ(p.risk, Risk{});
    EXPECT_EQ(p.quality.status, QualityStatus::partial);
    // Reasons of the chain come before those of the rate search, and the notes follow the same
    // order, so the first note is the chain's.
    EXPECT_EQ(p.quality.reasons, (std::vector{DiagnosticCode::twrUnknownFlow, DiagnosticCode::irrUnknownFlow}));
    ASSERT_EQ(p.points.size(), 4u);
    EXPECT_DOUBLE_EQ(p.points[1].cumulativeReturn, 0.1);
    EXPECT_DOUBLE_EQ(p.points[2].cumulativeReturn, 0.1);  // flat across the excluded day
    EXPECT_DOUBLE_EQ(p.points[3].cumulativeReturn, 0.21);
    ASSERT_GE(p.quality.notes.size(), 2u);
    EXPECT_EQ(p.quality.notes[0].message, "存在未知边界转账，TWR 片段被排除");
    EXPECT_EQ(p.quality.notes[0].severity, DiagnosticSeverity::error);

    // On the first day only it cannot break a pair, but money-weighting still refuses it.
    const ValuationSeries firstDay =
        make("a", {{0, "100", "100", "0", FlowSource::unknownBoundaryTransfer}, {1, "110"}});
    const PerformanceResult q = measure(firstDay);
    EXPECT_DOUBLE_EQ(*q.returns.twr, 0.1);
    EXPECT_EQ(q.quality.reasons, std::vector{DiagnosticCode::irrUnknownFlow});
}

// With no fall the drawdown keeps its initial dates: the peak on the start day and the trough on
// the first sample's day. Recovery stays unset, as there was nothing to regain.
TEST_F(Series, ConstantValueHasNoRiskAndNoDrawdown) {
    const PerformanceResult p = measure(make("a", {{0, "1000"}, {1, "1000"}, {2, "1000"}, {3, "1000"}, {4, "1000"}}));
    EXPECT_EQ(*p.returns.twr, 0.0);
    EXPECT_EQ(p.risk.volatility, 0.0);
    EXPECT_EQ(p.risk.maxDrawdown, 0.0);
    EXPECT_EQ(p.risk.peakDate, measureDay(2024, 1, 1));
    EXPECT_EQ(p.risk.troughDate, measureDay(2024, 1, 2));
    EXPECT_FALSE(p.risk.recoveryDate);
}

// Wealth goes 1.2, 0.9, 1.3, so the drop is −0.3 ÷ 1.2. The last day passes the old peak and ends
// the drawdown, two days after it began.
TEST_F(Series, DrawdownOfACurve) {
    const PerformanceResult p = measure(make("a", {{0, "100"}, {1, "120"}, {2, "90"}, {3, "130"}}));
    EXPECT_DOUBLE_EQ(*p.risk.maxDrawdown, -0.25);
    EXPECT_EQ(p.risk.peakDate, measureDay(2024, 1, 2));
    EXPECT_EQ(p.risk.troughDate, measureDay(2024, 1, 3));
    EXPECT_EQ(p.risk.recoveryDate, measureDay(2024, 1, 4));
    EXPECT_EQ(p.risk.drawdownDays, 2);
}

// 365 days are a little less than the 365.25-day year, so doubling gives an annual rate just above
// 1 while the period return is 1. Twentyfold growth has its root near 19, past the first upper
// bound of 10, and needs the bracket widened.
TEST_F(Series, XirrOfADoublingAndBeyondTheFirstBracket) {
    const PerformanceResult p = measure(make("a", {{0, "100"}, {365, "200"}}));
    EXPECT_NEAR(*p.returns.irr, std::pow(2.0, 365.25 / 365.0) - 1.0, 1e-6);
    EXPECT_NEAR(*p.returns.irrPeriodReturn, 1.0, 1e-6);
    const PerformanceResult big = measure(make("a", {{0, "100"}, {365, "2000"}}));
    EXPECT_NEAR(*big.returns.irr, std::pow(20.0, 365.25 / 365.0) - 1.0, 1e-6);
    // Two deposits and a closing value of 0 are all money paid in, so there are two flows but no
    // rate can balance them. The code is read from the back, after any the chain may add.
    const PerformanceResult deposits = measure(make("a", {{0, "0"}, {1, "100", "100"}, {2, "0", "100"}}));
    EXPECT_FALSE(deposits.returns.irr);
    EXPECT_EQ(deposits.quality.reasons.back(), DiagnosticCode::irrNoSignChange);
}

TEST_F(Series, TooFewPointsAndAnUnvaluedLastDay) {
    const PerformanceResult one = measure(make("a", {{0, "100"}}));
    EXPECT_EQ(one.quality.status, QualityStatus::noData);
    EXPECT_EQ(one.points, (std::vector{PerformancePoint{measureDay(2024, 1, 1), 0.0}}));
    EXPECT_EQ(one.start, measureDay(2024, 1, 1));
    // Without points there is no day to default to: the requested start is kept and the end stays
    // absent.
    const PerformanceResult none = measure(make("a", {}), MeasureProfile::full, measureDay(2024, 3, 1));
    EXPECT_TRUE(none.points.empty());
    EXPECT_EQ(none.start, measureDay(2024, 3, 1));
    EXPECT_FALSE(none.end);

    // A last day without a value leaves nothing to subtract from, so the summary gives no amount
    // and explains it with a note.
    const PerformanceResult p =
        measure(make("a", {{0, "100"}, {1, "0", "0", "0", FlowSource::noFlow, ValueStatus::unavailable}}));
    EXPECT_EQ(p.summary->status, QualityStatus::notApplicable);
    EXPECT_FALSE(p.summary->valueChange);
    ASSERT_FALSE(p.summary->notes.empty());
    EXPECT_EQ(p.summary->notes[0].code, DiagnosticCode::coverageUnavailable);
}

// A holdings account is measured by its last value against its cost: 120 over a basis of 80. The
// earlier values of 100 and 110 play no part in the return, and no time-weighted return is given.
TEST_F(Series, HoldingsOnlyAndMixedScopes) {
    facts.accounts.find("a")->trackingMode = KernelTrackingMode::holdings;
    ValuationSeries s = make("a", {{0, "100"}, {1, "110"}, {2, "120"}});
    // Replaces the basis that `make` set equal to the value, and marks it complete; without this
    // there would be no gain to measure.
    s.points.back().bookBasisBase = d("80");
    s.points.back().basisStatus = BasisStatus::complete;
    const PerformanceResult p = measure(s);
    EXPECT_TRUE(p.holdingsBased);
    EXPECT_FALSE(p.returns.twr);
    EXPECT_DOUBLE_EQ(*p.returns.valueReturn, 0.5);  // (120 − 80) ÷ 80
    EXPECT_EQ(p.returns.bookBasisReturn, p.returns.valueReturn);
    EXPECT_EQ(p.attribution.unrealizedPnlChange, d("40"));
    EXPECT_EQ(p.quality.status, QualityStatus::ok);
    ASSERT_EQ(p.quality.notes.size(), 2u);
    EXPECT_EQ(p.quality.notes[0].message, "holdings 跟踪模式不计算 TWR");

    // Mixed: a holdings account with an unknown flow is dropped silently, a transaction account with
    // a negative day is skipped with a note.
    KernelAccount b;
    b.id = "b";
    b.name = "B";
    b.currency = "USD";
    facts.accounts.put("b", b);
    KernelAccount c = b;
    c.id = "c";
    c.name = "C";
    facts.accounts.put("c", c);
    const ValuationSeries hs = make("a", {{0, "100"}, {1, "200", "50", "0", FlowSource::unknown}});
    const ValuationSeries ts = make("b", {{0, "200"}, {1, "220"}});
    const ValuationSeries neg = make("c", {{0, "200"}, {1, "-1"}});
    MeasureRequest r;
    r.accountSeries = {{"a", &hs}, {"b", &ts}};
    r.disposals = &disposals;
    r.events = &events;
    r.facts = &facts;
    // Supplies the window, which needs two points before the mixed path is taken at all. The
    // accounts to be combined come from `accountSeries`.
    r.scopeSeries = &ts;
    r.surfaces = &surfaces;
    r.start = measureDay(2024, 1, 1);
    const PerformanceResult m = measurePerformance(r);
    // Account b alone, 200 → 220. Account a would have added its own gain, had its unknown flow
    // not taken it out.
    EXPECT_DOUBLE_EQ(*m.returns.valueReturn, 0.1);
    EXPECT_EQ(m.quality.status, QualityStatus::ok);
    EXPECT_TRUE(m.points.empty());
    // The same request with one more account, so any difference in the result comes from the
    // negative series.
    r.accountSeries.push_back({"c", &neg});
    const PerformanceResult skipped = measurePerformance(r);
    EXPECT_EQ(skipped.quality.status, QualityStatus::partial);
    EXPECT_EQ(skipped.quality.warnings, std::vector{DiagnosticCode::mixedSkippedTwoPoints});
    EXPECT_EQ(skipped.quality.notes.back().message, "账户 C 存在负估值，已跳过");
}

TEST_F(Series, ResidualThreshold) {
    // Value changes with nothing to explain them, measured after inception: the residual is the change.
    struct Case {
        const char* start;
        const char* end;
        bool reported;
    };
    // 1.5 on about 100 is reported, while 150 on about 100000 is not: the threshold grows with the
    // values and is no fixed amount.
    for (const Case& c : {Case{"100", "101.5", true}, Case{"100000", "100150", false}}) {
        SCOPED_TRACE(c.end);
        // The first point lies before the requested start. It is there to make the period begin
        // after inception, so that the residual is measured against the value on 2 January.
        const ValuationSeries s = make("a", {{0, "1"}, {1, c.start}, {2, c.end}});
        const PerformanceResult p = measure(s, MeasureProfile::summary, measureDay(2024, 1, 2));
        EXPECT_EQ(p.attribution.residual, Decimal(c.end) - Decimal(c.start));
        EXPECT_EQ(p.quality.warnings.size(), c.reported ? 1u : 0u);
    }
}

}  // namespace
}  // namespace qv
