#include "kernel/portfolio_kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "core/text/number_text.h"
#include "kernel/aggregate.h"
#include "kernel/kernel_decimal.h"
#include "kernel/measure.h"
#include "kernel/performance_result.h"
#include "support/kernel_activity.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

namespace qv {


namespace {

using test_values::d;

// A kernel run over a small hand-made ledger in January 2024, in UTC and in a zone with clock
// changes.
class Kernel : public ::testing::TestWithParam<const char*> {
protected:
    testing::ScopedTimeZone pin{GetParam()};

    Kernel() {
        request.input.policy = KernelPolicy{"USD", LocalDate::fromYmd(2024, 1, 10), GetParam()};
        addAccount("acc", "USD");
        request.input.assets.push_back(testing::equityAsset("AAPL", "Apple"));
    }
    // The request through the stages up to the projection, each stage kept for the checks of the next.
    struct Projected {
        CanonicalFacts facts;
        CompiledLedger ledger;
        ResolvedSurfaces surfaces;
        ProjectionBundle bundle;
    };
    std::unique_ptr<Projected> projectRequest() const {
        auto p = std::make_unique<Projected>();
        p->facts = normalizeKernelFacts(request.input);
        p->ledger = compileLedger(p->facts);
        p->surfaces = resolveSurfaces({p->facts.activities, p->facts.policy.asOf, p->facts.fxRates, p->facts.quotes});
        ProjectionRequest projection;
        projection.facts = &p->facts;
        projection.ledger = &p->ledger;
        projection.surfaces = &p->surfaces;
        p->bundle = projectLedger(projection, [](const std::string&) {}, {});
        return p;
    }
    // A projection valued both ways: day by day on the exact path, and slot by slot on the fast one.
    struct ValuedBothWays {
        ValueBundle exact;
        ValueBundle fast;
    };
    static ValuedBothWays valueBothWays(const Projected& staged, const ProjectionBundle& bundle) {
        const ValueRequest value{&staged.facts, &staged.ledger, &bundle, &staged.surfaces, false, 1};
        YieldingKernelScheduler scheduler;
        ValuedBothWays out;
        out.exact = valuePortfolioAsync(value, scheduler, {});
        out.fast = valuePortfolio(value);
        return out;
    }
    void addAccount(const char* id, const char* currency) {
        KernelAccount a;
        a.id = id;
        a.name = id;
        a.currency = currency;
        request.input.accounts.push_back(a);
    }
    KernelActivity& add(const char* id, const char* type, int day, const char* amount, const char* asset = nullptr,
                        const char* quantity = nullptr, const char* price = nullptr, const char* fee = nullptr,
                        const char* tax = nullptr, const char* account = "acc", const char* currency = "USD") {
        KernelActivity a = testing::postedActivity(id, account, type, 2024, 1, day, currency);
        if (amount) a.amount = d(amount);
        if (asset) a.assetId = asset;
        if (quantity) a.quantity = d(quantity);
        if (price) a.unitPrice = d(price);
        if (fee) a.fee = d(fee);
        if (tax) a.tax = d(tax);
        request.input.activities.push_back(a);
        return request.input.activities.back();
    }
    void quote(int day, const char* close) {
        request.input.quotes.push_back(
            KernelQuote{"AAPL", DateTime::local(2024, 1, day), d(close), "USD", "yahoo", {}});
    }
    void rate(const char* from, const char* to, int day, const char* value) {
        request.input.fxRates.push_back(KernelFxRate{from, to, DateTime::local(2024, 1, day), d(value), "ecb"});
    }
    // Deposit, two buys, a partial FIFO sell and a dividend with tax.
    void smallLedger() {
        add("dep", "DEPOSIT", 2, "10000");
        add("buy1", "BUY", 3, "1001", "AAPL", "10", "100", "1");
        add("buy2", "BUY", 5, "1201", "AAPL", "10", "120", "1");
        add("sell", "SELL", 8, "1948", "AAPL", "15", "130", "2");
        add("div", "DIVIDEND", 9, "9", "AAPL", nullptr, nullptr, nullptr, "1");
        for (auto [day, close] : {std::pair{2, "99"}, {3, "100"}, {4, "110"}, {5, "120"}, {8, "130"}, {9, "128"}}) {
            quote(day, close);
        }
    }
    KernelResult compute() {
        logLines.clear();
        progress.clear();
        return PortfolioKernel::compute(
            request, [this](const std::string& line) { logLines.push_back(line); },
            [this](const KernelProgress& p) { progress.push_back(p); });
    }
    static std::string describe(const DailyValuation& v) {
        std::ostringstream out;
        out << v.date.dayKey() << " cash=" << v.cashBalance.toString() << " mv=" << v.investmentMarketValue.toString()
            << " total=" << v.totalValue.toString() << " cost=" << v.costBasis.toString()
            << " book=" << v.bookBasis.toString() << " nc=" << v.netContribution.toString() << " "
            << memberName(v.valueStatus) << "/" << memberName(v.basisStatus);
        return out.str();
    }
    static std::string describeBase(const DailyValuation& v) {
        std::ostringstream out;
        out << v.date.dayKey() << " rate=" << v.fxRateToBase.toString() << " cash=" << v.cashBalanceBase.toString()
            << " mv=" << v.investmentMarketValueBase.toString() << " total=" << v.totalValueBase.toString()
            << " cost=" << v.costBasisBase.toString() << " book=" << v.bookBasisBase.toString()
            << " nc=" << v.netContributionBase.toString() << " eligible=" << v.performanceEligibleValueBase.toString();
        return out.str();
    }

    KernelRunRequest request;
    std::vector<std::string> logLines;
    std::vector<KernelProgress> progress;
};

INSTANTIATE_TEST_SUITE_P(Zones, Kernel, ::testing::Values("UTC", "America/New_York"));

TEST_P(Kernel, SmallLedgerIsValuedExactlyEveryDay) {
    smallLedger();
    const KernelResult result = compute();
    const ValuationSeries& series = *result.accountSeries().find("acc");
    std::vector<std::string> days;
    for (const DailyValuation& v : series.points) days.push_back(describe(v));
    EXPECT_EQ(days, (std::vector<std::string>{
                        "2024-01-02 cash=10000 mv=0 total=10000 cost=0 book=10000 nc=10000 complete/notApplicable",
                        "2024-01-03 cash=8999 mv=1000 total=9999 cost=1001 book=10000 nc=10000 complete/complete",
                        "2024-01-04 cash=8999 mv=1100 total=10099 cost=1001 book=10000 nc=10000 complete/complete",
                        "2024-01-05 cash=7798 mv=2400 total=10198 cost=2202 book=10000 nc=10000 complete/complete",
                        "2024-01-06 cash=7798 mv=2400 total=10198 cost=2202 book=10000 nc=10000 complete/complete",
                        "2024-01-07 cash=7798 mv=2400 total=10198 cost=2202 book=10000 nc=10000 complete/complete",
                        "2024-01-08 cash=9746 mv=650 total=10396 cost=600.5 book=10346.5 nc=10000 complete/complete",
                        "2024-01-09 cash=9755 mv=640 total=10395 cost=600.5 book=10355.5 nc=10000 complete/complete",
                        "2024-01-10 cash=9755 mv=640 total=10395 cost=600.5 book=10355.5 nc=10000 complete/complete",
                    }));
    // In the base currency (the same here) and in the portfolio series.
    EXPECT_EQ(describeBase(series.points[7]),
              "2024-01-09 rate=1 cash=9755 mv=640 total=10395 cost=600.5 book=10355.5 nc=10000 eligible=10395");
    ASSERT_EQ(result.scopeSeries().points.size(), 9u);
    for (std::size_t i = 0; i < series.points.size(); ++i) {
        EXPECT_EQ(describeBase(result.scopeSeries().points[i]), describeBase(series.points[i]));
    }
    // The deposit is the only external flow; trades are none.
    EXPECT_EQ(series.points[0].flow, (DailyFlow{d("10000"), d("0"), FlowSource::cashAmount}));
    EXPECT_EQ(series.points[1].flow, (DailyFlow{d("0"), d("0"), FlowSource::noFlow}));
    EXPECT_EQ(result.scopeSeries().points[0].flow.inflowBase(), d("10000"));
    const CashBucket* cash = result.accountStates().find("acc")->findCash("USD");
    ASSERT_NE(cash, nullptr);
    EXPECT_EQ(cash->amount, d("9755"));
    EXPECT_TRUE(result.diagnostics().empty());
    // The points of a series name their scope and currency through one shared text each.
    for (const ValuationSeries* s : {&series, &result.scopeSeries()}) {
        SCOPED_TRACE(s->scopeId);
        for (const DailyValuation& v : s->points) {
            EXPECT_EQ(v.scopeId, s->scopeId);
            EXPECT_EQ(v.accountCurrency, "USD");
            EXPECT_EQ(v.scopeId.view().data(), s->points.front().scopeId.view().data());
            EXPECT_EQ(v.accountCurrency.view().data(), s->points.front().accountCurrency.view().data());
        }
    }
}

TEST_P(Kernel, SummaryPricesTheHoldingAtTheAsOfDay) {
    smallLedger();
    const KernelResult result = compute();
    const PortfolioSummary summary = buildPortfolioSummary(result);
    ASSERT_EQ(summary.holdings.size(), 1u);
    const HoldingResult& h = summary.holdings[0];
    EXPECT_EQ(h.quantity, d("5"));
    EXPECT_EQ(h.costBasis, d("600.5"));  // half of the second buy, fee included
    EXPECT_EQ(h.averageCost(), d("120.1"));
    EXPECT_EQ(h.price, d("128"));  // the 9th's close: no quote on the 10th
    EXPECT_EQ(h.marketValue, d("640"));
    EXPECT_EQ(h.unrealized, d("39.5"));
    EXPECT_EQ(h.unrealizedPct, d("0.06577851"));  // cut, not rounded
    EXPECT_EQ(h.previousPrice, d("130"));
    EXPECT_EQ(h.dayChange, d("-10"));
    EXPECT_EQ(h.dayChangePct, d("-0.015384615384"));
    EXPECT_EQ(h.realized, d("346.5"));
    EXPECT_EQ(h.income, d("10"));
    EXPECT_EQ(h.weight, d("1"));
    ASSERT_EQ(summary.accounts.size(), 1u);
    EXPECT_EQ(summary.accounts[0].cash, d("9755"));
    EXPECT_EQ(summary.accounts[0].marketValue, d("640"));
    EXPECT_EQ(summary.totalValue(), d("10395"));
    EXPECT_EQ(summary.costBasis, d("600.5"));
    EXPECT_EQ(summary.totalGain(), d("396"));  // 39.5 unrealized + 346.5 realized + 10 income
    EXPECT_EQ(summary.totalGainPct(), d("0.65945045"));
    EXPECT_FALSE(summary.fxConverted);
    EXPECT_FALSE(summary.fxMissing);
}

TEST_P(Kernel, SummaryLeavesOutCreditCardsAndListsShortsOnlyInTheirAccount) {
    addAccount("card", "USD");
    request.input.accounts.back().kind = KernelAccountKind::creditCard;
    request.input.assets.back().kind = "option";  // may go short without a mark
    add("dep", "DEPOSIT", 2, "1000");
    add("card", "DEPOSIT", 2, "50", nullptr, nullptr, nullptr, nullptr, nullptr, "card");
    add("short", "SELL", 3, "100", "AAPL", "1", "100");
    quote(3, "100");
    const PortfolioSummary summary = buildPortfolioSummary(compute());
    ASSERT_EQ(summary.accounts.size(), 1u);
    ASSERT_EQ(summary.accounts[0].holdings.size(), 1u);
    EXPECT_EQ(summary.accounts[0].holdings[0].quantity, d("-1"));
    EXPECT_TRUE(summary.holdings.empty());
    EXPECT_EQ(summary.cash, d("1100"));
    EXPECT_FALSE(summary.totalGainPct().has_value());
}

// The same asset held by accounts of two currencies, bought in each: every holding gets the price, the
// previous price and the cost of its own account, whichever account comes first.
TEST_P(Kernel, SummaryPricesAnAssetHeldByAccountsOfTwoCurrencies) {
    addAccount("eur", "EUR");
    add("dep", "DEPOSIT", 2, "1000");
    add("buy", "BUY", 3, "500", "AAPL", "5", "100");
    add("dep-eur", "DEPOSIT", 2, "1000", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR");
    add("buy-eur", "BUY", 3, "400", "AAPL", "5", "80", nullptr, nullptr, "eur", "EUR");
    quote(3, "100");
    quote(9, "128");
    rate("EUR", "USD", 2, "1.25");
    for (bool eurFirst : {false, true}) {
        if (eurFirst) std::swap(request.input.accounts[0], request.input.accounts[1]);
        const PortfolioSummary summary = buildPortfolioSummary(compute());
        ASSERT_EQ(summary.accounts.size(), 2u);
        for (const AccountPortfolioResult& account : summary.accounts) {
            SCOPED_TRACE(account.accountId);
            ASSERT_EQ(account.holdings.size(), 1u);
            const HoldingResult& h = account.holdings[0];
            EXPECT_EQ(h.price, d("128"));
            EXPECT_EQ(h.marketValue, d("640"));
            EXPECT_EQ(h.previousPrice, d("100"));
            EXPECT_EQ(h.costBasis, d("500"));  // the EUR account's 400 at 1.25
            EXPECT_EQ(h.accountId, account.accountId);
        }
        EXPECT_EQ(summary.holdings.size(), 2u);
        EXPECT_EQ(summary.marketValue, d("1280"));
    }
}

// Every field of a summary, for comparing two of them.
std::vector<std::string> describeSummary(const PortfolioSummary& s) {
    auto opt = [](const std::optional<Decimal>& v) { return v ? v->toString() : std::string("-"); };
    auto holding = [&](const HoldingResult& h) {
        return h.accountId + "/" + h.assetId + " " + h.symbol + " " + h.name + " " + h.currency + " q=" +
               h.quantity.toString() + " cost=" + h.costBasis.toString() + (h.costMissing ? "?" : "") +
               " r=" + h.realized.toString() + " i=" + h.income.toString() + " p=" + opt(h.price) +
               " mv=" + opt(h.marketValue) + " u=" + opt(h.unrealized) + " u%=" + opt(h.unrealizedPct) +
               " w=" + opt(h.weight) + " dc=" + opt(h.dayChange) + " dc%=" + opt(h.dayChangePct) +
               " pp=" + opt(h.previousPrice);
    };
    std::vector<std::string> out{s.baseCurrency + " " + s.asOf.dayKey() + " mv=" + s.marketValue.toString() +
                                 " cash=" + s.cash.toString() + " cost=" + s.costBasis.toString() +
                                 " u=" + s.unrealized.toString() + " r=" + s.realized.toString() +
                                 " i=" + s.income.toString() + (s.fxConverted ? " fx" : "") +
                                 (s.fxMissing ? " missing" : "")};
    for (const AccountPortfolioResult& a : s.accounts) {
        out.push_back(a.accountId + " " + a.name + " " + a.currency + " cash=" + a.cash.toString() +
                      " mv=" + a.marketValue.toString() + " u=" + a.unrealized.toString() +
                      " r=" + a.realized.toString() + " i=" + a.income.toString());
        for (const HoldingResult& h : a.holdings) out.push_back("  " + holding(h));
    }
    for (const HoldingResult& h : s.holdings) out.push_back("* " + holding(h));
    return out;
}

// Accounts priced on several threads give, field by field and in order, what one thread gives:
// accounts in three currencies (one without a rate), positions bought in two, sells with realized
// amounts, equal values whose order must hold, and an account filter.
TEST_P(Kernel, SummaryOnThreadsEqualsTheSummaryOnOne) {
    request.input.assets.push_back(testing::equityAsset("MSFT", "Microsoft"));
    const char* currencies[] = {"USD", "EUR", "GBP"};
    std::set<std::string> some;
    for (int i = 0; i < 12; ++i) {
        const std::string id = "a" + std::to_string(i);
        const char* currency = currencies[i % 3];
        addAccount(id.c_str(), currency);
        if (i % 4 == 0) some.insert(id);
        auto act = [&](const char* suffix, const char* type, int day, const char* amount, const char* asset,
                       const char* quantity, const char* price, const char* in) {
            const std::string activityId = id + suffix;
            add(activityId.c_str(), type, day, amount, asset, quantity, price, nullptr, nullptr, id.c_str(), in);
        };
        act("-dep", "DEPOSIT", 2, "5000", nullptr, nullptr, nullptr, currency);
        act("-buy", "BUY", 3, "1000", "AAPL", "10", "100", i % 2 ? "EUR" : "USD");
        if (i % 3 != 2) act("-msft", "BUY", 4, "600", "MSFT", "6", "100", "USD");
        if (i % 5 == 1) act("-sell", "SELL", 8, "390", "AAPL", "3", "130", i % 2 ? "EUR" : "USD");
    }
    for (auto [day, close] : {std::pair{3, "100"}, {8, "130"}, {9, "128"}}) {
        quote(day, close);
        request.input.quotes.push_back(KernelQuote{"MSFT", DateTime::local(2024, 1, day), d("100"), "USD", "yahoo", {}});
    }
    rate("EUR", "USD", 2, "1.25");
    const KernelResult result = compute();
    for (const std::optional<std::set<std::string>>& filter : {std::optional<std::set<std::string>>(), {some}}) {
        const auto one = describeSummary(buildPortfolioSummaryOnThreads(result, filter, 1));
        ASSERT_GT(one.size(), 10u);
        for (std::size_t threads : {2u, 5u, 16u})
            EXPECT_EQ(describeSummary(buildPortfolioSummaryOnThreads(result, filter, threads)), one) << threads;
        EXPECT_EQ(describeSummary(buildPortfolioSummary(result, filter)), one);
    }
}

TEST_P(Kernel, BaseCurrencyDiffersFromTheAccountCurrency) {
    request.input.accounts.clear();
    addAccount("eur", "EUR");
    add("dep", "DEPOSIT", 2, "1000", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR");
    add("buy", "BUY", 3, "500", "AAPL", "5", "100", nullptr, nullptr, "eur", "USD").fxRate = d("0.9");
    quote(3, "100");
    quote(5, "110");
    // Rates on the 2nd and the 6th only: the 4th is as near to both, and the earlier one wins.
    rate("EUR", "USD", 2, "1.1");
    rate("EUR", "USD", 6, "1.2");
    request.input.policy.asOf = LocalDate::fromYmd(2024, 1, 6);
    const KernelResult result = compute();
    const ValuationSeries& series = *result.accountSeries().find("eur");
    EXPECT_EQ(series.currency, "EUR");
    std::vector<std::string> days;
    for (const DailyValuation& v : series.points) days.push_back(describe(v) + " | " + describeBase(v));
    // The buy books 500 × 0.9 = 450 EUR of cash. The shares (500 USD) are valued in EUR at the
    // day's inverse rate (1 / 1.1 at 12 places) and then in USD at the day's rate.
    const char* day3 =
        "cash=550 mv=454.5454545455 total=1004.5454545455 cost=454.5454545455 book=1004.5454545455 "
        "nc=1000 complete/complete | ";
    const char* day3Base =
        " rate=1.1 cash=605 mv=500.00000000005 total=1105.00000000005 cost=500.00000000005 "
        "book=1105.00000000005 nc=1100 eligible=1105.00000000005";
    const char* day5 =
        "cash=550 mv=458.33333333315 total=1008.33333333315 cost=416.6666666665 book=966.6666666665 "
        "nc=1000 complete/complete | ";
    const char* day5Base =
        " rate=1.2 cash=660 mv=549.99999999978 total=1209.99999999978 cost=499.9999999998 "
        "book=1159.9999999998 nc=1100 eligible=1209.99999999978";
    EXPECT_EQ(days, (std::vector<std::string>{
                        "2024-01-02 cash=1000 mv=0 total=1000 cost=0 book=1000 nc=1000 complete/notApplicable | "
                        "2024-01-02 rate=1.1 cash=1100 mv=0 total=1100 cost=0 book=1100 nc=1100 eligible=1100",
                        std::string("2024-01-03 ") + day3 + "2024-01-03" + day3Base,
                        std::string("2024-01-04 ") + day3 + "2024-01-04" + day3Base,  // the tie: the 2nd's rate
                        std::string("2024-01-05 ") + day5 + "2024-01-05" + day5Base,  // nearer to the 6th
                        std::string("2024-01-06 ") + day5 + "2024-01-06" + day5Base,
                    }));
    EXPECT_EQ(result.scopeSeries().currency, "USD");
    EXPECT_EQ(result.scopeSeries().points[3].totalValueBase, series.points[3].totalValueBase);
}

// Each value in the base currency is the account's value at the day's rate, normalised: what
// multiplyNormalized gives, for rates of many places, values past 128 bits at the rate (the general
// path), negative balances and products that are dust.
TEST_P(Kernel, BaseValuesAreTheAccountValuesAtTheDaysRate) {
    struct Case {
        const char* rate;     // EUR→USD
        const char* deposit;  // EUR
        const char* quantity;
        const char* close;  // USD
    };
    const std::vector<Case> cases = {
        {"1.0901", "1000.5", "10", "187.4321"},
        {"0.918273645546372819", "0.000000000001", "3.123456", "141.987654"},
        {"150.123456", "12345678901234567890.12", "7", "98765432.1234"},
        {"0.00000001", "0.5", "1", "0.000001"},
        {"1.1", "10", "1000", "99.99"},  // the buy leaves the cash below 0
    };
    for (const Case& c : cases) {
        request.input.accounts.clear();
        request.input.activities.clear();
        request.input.quotes.clear();
        request.input.fxRates.clear();
        request.input.policy.asOf = LocalDate::fromYmd(2024, 1, 6);
        addAccount("eur", "EUR");
        add("dep", "DEPOSIT", 2, c.deposit, nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR");
        const Decimal cost = d(c.quantity) * d(c.close);
        add("buy", "BUY", 3, cost.toString().c_str(), "AAPL", c.quantity, c.close, nullptr, nullptr, "eur", "USD")
            .fxRate = d("1");
        quote(3, c.close);
        rate("EUR", "USD", 2, c.rate);
        rate("USD", "EUR", 2, "1");
        const auto staged = projectRequest();
        const ValueBundle values =
            valuePortfolio({&staged->facts, &staged->ledger, &staged->bundle, &staged->surfaces, false, 1});
        const ValuationSeries& series = *values.accountSeries.find("eur");
        ASSERT_EQ(series.points.size(), 5u) << c.rate;
        for (const DailyValuation& v : series.points) {
            const std::optional<Decimal> r = staged->surfaces.fx.rate("EUR", "USD", v.date);
            ASSERT_TRUE(r.has_value()) << c.rate;
            const std::string where = std::string(c.rate) + " " + describe(v);
            EXPECT_EQ(v.cashBalanceBase, multiplyNormalized(v.cashBalance, *r)) << where;
            EXPECT_EQ(v.liabilityBalanceBase, multiplyNormalized(v.liabilityBalance, *r)) << where;
            EXPECT_EQ(v.investmentMarketValueBase, multiplyNormalized(v.investmentMarketValue, *r)) << where;
            EXPECT_EQ(v.totalValueBase, multiplyNormalized(v.totalValue, *r)) << where;
            EXPECT_EQ(v.costBasisBase, multiplyNormalized(v.costBasis, *r)) << where;
            EXPECT_EQ(v.bookBasisBase, multiplyNormalized(v.bookBasis, *r)) << where;
            // Every position has a known basis here: the eligible value is the total.
            EXPECT_EQ(v.performanceEligibleValueBase, multiplyNormalized(v.totalValue, *r)) << where;
        }
    }
}

// A holding whose value needs more than 128 bits at full precision is valued by Decimal arithmetic and
// summed with the rest exactly.
TEST_P(Kernel, APositionBeyond128BitsIsValuedExactly) {
    add("dep", "DEPOSIT", 2, "2000000000000000");
    add("buy", "BUY", 3, "1219326285311385.69", "AAPL", "12345678901.123456789012", "98765.43");
    quote(3, "98765.432109876543");
    request.input.policy.asOf = LocalDate::fromYmd(2024, 1, 4);
    const KernelResult result = compute();
    const ValuationSeries& series = *result.accountSeries().find("acc");
    ASSERT_EQ(series.points.size(), 3u);
    for (std::size_t i : {1u, 2u}) {
        const DailyValuation& v = series.points[i];
        EXPECT_EQ(v.investmentMarketValue.toString(), "1219326311359244.013743587281") << describe(v);
        EXPECT_EQ(v.totalValue, v.cashBalance + v.investmentMarketValue) << describe(v);
        EXPECT_EQ(result.scopeSeries().points[i].investmentMarketValueBase, v.investmentMarketValue);
    }
}

// A position valued on the plain path gives what Decimal arithmetic gives: the product at the rate
// rounded half away from zero to 12 places, dust to zero, and values beyond 128 bits exactly; the
// day-by-day walk, which never takes that path, agrees.
TEST_P(Kernel, PlainPositionPathMatchesDecimalArithmetic) {
    struct Case {
        const char* name;
        const char* type;
        const char* quantity;
        const char* close;
        const char* rate;  // USD→EUR
    };
    const Case cases[] = {
        {"no rounding", "BUY", "10", "187.4321", "0.912345"},
        {"half rounds up", "BUY", "1", "1.0000000000005", "1"},
        {"negative half rounds away from zero", "SELL", "1", "1.0000000000005", "1"},
        {"rate of many places", "BUY", "7", "141.987654", "0.918273645546372819"},
        {"dust", "BUY", "1", "0.000000001", "0.5"},
        {"beyond 128 bits", "BUY", "12345678901.1234567891", "98765432109876543.219", "0.9"},
        {"product beyond 128 bits only at the rate", "BUY", "1000000000000", "123456789012.345678",
         "0.918273645546372819"},
    };
    for (const Case& c : cases) {
        request.input.accounts.clear();
        request.input.activities.clear();
        request.input.quotes.clear();
        request.input.fxRates.clear();
        request.input.assets.back().kind = "option";  // may go short
        addAccount("eur", "EUR");
        add("trade", c.type, 3, "100", "AAPL", c.quantity, "100", nullptr, nullptr, "eur", "USD").fxRate = d("1");
        for (int day : {3, 4, 5}) quote(day, c.close);
        rate("USD", "EUR", 3, c.rate);
        rate("USD", "EUR", 4, c.rate);
        rate("EUR", "USD", 3, "1");
        request.input.policy.asOf = LocalDate::fromYmd(2024, 1, 7);
        const auto staged = projectRequest();
        const auto [dayByDay, bySlot] = valueBothWays(*staged, staged->bundle);
        const ValuationSeries& series = *bySlot.accountSeries.find("eur");
        ASSERT_EQ(series.points.size(), 5u) << c.name;
        const auto& snapshots = *staged->bundle.accountSnapshots.find("eur");
        for (std::size_t i = 0; i < series.points.size(); ++i) {
            const DailyValuation& v = series.points[i];
            const PositionSnapshot& p = *snapshots[i].positions->begin();
            const Decimal r = normalizeKernelDecimal(d(c.rate));  // rates are held at 12 places
            EXPECT_EQ(v.investmentMarketValue, normalizeKernelDecimal(p.quantity * d(c.close) * r))
                << c.name << " " << describe(v);
            EXPECT_EQ(v.costBasis, normalizeKernelDecimal(normalizeKernelDecimal(p.costBasis * r)))
                << c.name << " " << describe(v);
            EXPECT_EQ(describe(v), describe(dayByDay.accountSeries.find("eur")->points[i])) << c.name;
        }
        EXPECT_EQ(bySlot.diagnostics, dayByDay.diagnostics) << c.name;
    }
}

// Cash in another currency than the account's is converted at the day's rate on integers when the
// balance and the rate fit them, else on decimals: either way each day's balance is the balance at
// the day's rate, rounded to 12 places (dust to zero).
TEST_P(Kernel, CashInAnotherCurrencyIsTheBalanceAtTheDaysRate) {
    struct Case {
        const char* name;
        const char* amount;
        std::vector<std::pair<int, const char*>> rates;  // USD→EUR by day of January
    };
    const std::vector<Case> cases = {
        {"rates of 6 places", "1234.5678", {{3, "0.912345"}, {4, "0.9131"}, {8, "0.9099"}}},
        {"rounded half away from zero", "0.0000005", {{3, "0.000001"}, {5, "0.0000011"}}},
        {"dust", "0.00000001", {{3, "0.5"}}},
        {"rate past 64 bits on some days", "98765.4321",
         {{3, "0.912345"}, {4, "0.12345678901234567891"}, {8, "0.9099"}}},
        {"large balance", "99999999999999999.99", {{3, "0.912345678901"}, {9, "1.000000000001"}}},
    };
    for (const Case& c : cases) {
        request.input.accounts.clear();
        request.input.activities.clear();
        request.input.quotes.clear();
        request.input.fxRates.clear();
        request.input.policy.asOf = LocalDate::fromYmd(2024, 1, 12);
        addAccount("eur", "EUR");
        add("dep", "DEPOSIT", 2, c.amount, nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "USD");
        for (const auto& [day, value] : c.rates) rate("USD", "EUR", day, value);
        rate("EUR", "USD", 2, "1.1");
        auto staged = projectRequest();
        const auto [exact, fast] = valueBothWays(*staged, staged->bundle);
        const ValuationSeries& series = *fast.accountSeries.find("eur");
        const ValuationSeries& reference = *exact.accountSeries.find("eur");
        ASSERT_EQ(series.points.size(), 11u) << c.name;
        for (std::size_t i = 0; i < series.points.size(); ++i) {
            const DailyValuation& v = series.points[i];
            const std::optional<Decimal> r = staged->surfaces.fx.rate("USD", "EUR", v.date);
            ASSERT_TRUE(r.has_value()) << c.name;
            EXPECT_EQ(v.cashBalance, multiplyNormalized(d(c.amount), *r)) << c.name << " " << v.date.dayKey();
            EXPECT_EQ(describe(v), describe(reference.points[i])) << c.name;
        }
    }
}

// The valuation's fast path (integer series of closes and rates, rounding in registers) against the
// day-by-day walk, which always takes the exact decimal path: every point and diagnostic the same,
// over cases built to leave the fast path at each of its steps.
TEST_P(Kernel, FastPathGivesWhatTheExactPathGives) {
    struct Case {
        const char* name;
        const char* type;
        const char* quantity;
        const char* amount;
        std::vector<std::pair<int, const char*>> closes;  // by day of January
        std::vector<std::pair<int, const char*>> rates;   // USD→EUR, or EUR→USD when `inverse`
        bool inverse = false;
        std::vector<std::pair<int, const char*>> splits{};  // reflected in the closes
        int zeroFrom = 0;                                   // the holding set to 0 from this day
        const char* expectedDay5 = nullptr;                 // the market value on the 5th
    };
    const std::vector<std::pair<int, const char*>> everyDay = {{3, "187.4321"}, {4, "188.5"}, {5, "186.0001"},
                                                               {8, "190.25"}, {9, "191"}};
    const std::vector<std::pair<int, const char*>> someRates = {{3, "0.912345"}, {4, "0.9131"}, {8, "0.9099"}};
    const std::vector<std::pair<int, const char*>> wholeCloses = {{3, "187"}, {4, "188"}, {5, "186"}, {9, "191"}};
    const std::vector<Case> cases = {
        {"plain", "BUY", "10", "1874.321", everyDay, someRates, false, {}, 0, "1698.3669131"},
        {"half rounds away from zero", "BUY", "1", "1", {{3, "1.0000000000005"}}, {{3, "1"}}, false, {}, 0,
         "1.000000000001"},
        {"negative half rounds away from zero", "SELL", "1", "1", {{3, "1.0000000000005"}}, {{3, "1"}}, false, {},
         0, "-1.000000000001"},
        {"rate of many places", "BUY", "7", "993.9", {{3, "141.987654"}}, {{3, "0.918273645546372819"}}},
        {"inverse rate of 18 places", "BUY", "7", "993.9", everyDay, {{3, "1.0901"}, {5, "1.0933"}}, true},
        {"inverse rate past 64 bits", "BUY", "3", "500", everyDay, {{3, "0.00001234"}, {8, "0.00001299"}}, true},
        {"dust", "BUY", "1", "1", {{3, "0.000000001"}}, {{3, "0.5"}}, false, {}, 0, "0"},
        {"holding times close past 127 bits", "BUY", "12345678901234567890.123456789", "1",
         {{3, "98765432109876.5432"}}, someRates},
        {"value at the rate past 127 bits", "BUY", "1000000000000.123456", "1", {{3, "123456789012.3456"}},
         someRates},
        {"cost at the rate past 127 bits", "BUY", "2", "98765432109876543.219876543219", everyDay, someRates},
        {"value past one word", "BUY", "100000000", "1", {{3, "1000000.5"}, {5, "1000001.25"}}, someRates},
        {"value at the rate past 127 bits on some days", "BUY", "1000000000000.123456", "993.9",
         {{3, "1.5"}, {4, "123456789012.3456"}, {5, "2.5"}, {9, "123456789012.3456"}},
         {{3, "1.0901"}, {8, "1.0933"}}, true},
        {"splits on consecutive days", "BUY", "10", "1874.321", everyDay, someRates, false, {{5, "2"}, {6, "3"}}},
        {"missing quotes", "BUY", "10", "1874.321", {{6, "190.5"}, {9, "191"}}, someRates},
        {"stale quote", "BUY", "10", "1874.321", {{3, "187.4321"}}, someRates},
        {"missing rates", "BUY", "10", "1874.321", everyDay, {{6, "0.9101"}}},
        {"zero holding", "BUY", "10", "1874.321", everyDay, someRates, false, {}, 5, "0"},
        // Values and costs of more than 12 places at the rate, rounded on one word.
        {"one word", "BUY", "10.125", "1874.3210001", everyDay, someRates},
        {"one word short", "SELL", "10.125", "1874.3210001", everyDay, someRates},
        {"one word, value past it on some days", "BUY", "10.125", "1874.3210001",
         {{3, "187.4321"}, {4, "123456789012.3456"}, {5, "186.0001"}, {9, "123456789012.3456"}}, someRates},
        {"one word, cost past it from a day on", "BUY", "0.125", "1874.3210001", everyDay,
         {{3, "0.912345"}, {8, "12345.678901"}}},
        {"one word dust", "BUY", "0.001", "1.0000001", {{3, "0.00001"}}, someRates, false, {}, 0, "0"},
        // The same by parts of the rate and the cost, bounded up front by the largest close and rate;
        // days not ready stop it, and a bound past 2^63 leaves the slot to the walks above.
        {"by parts, missing rates", "BUY", "10.125", "1874.3210001", everyDay, {{6, "0.9101"}}},
        {"by parts, missing quotes", "SELL", "10.125", "1874.3210001", {{6, "190.5"}, {9, "191"}}, someRates},
        {"by parts, a close past the bound", "BUY", "10.125", "1874.3210001",
         {{3, "187.4321"}, {9, "912345678901234.5"}}, someRates},
        {"by parts, a rate past the cost's bound", "BUY", "10.125", "1874.3210001", everyDay,
         {{3, "0.912345"}, {9, "9123456789012.345678"}}},
        // A holding of many places at an inverse rate: its value past the parts' bound, its cost not.
        {"by parts, a holding of many places", "BUY", "3.123456", "993.9", everyDay, {{3, "1.0901"}, {5, "1.0933"}},
         true},
        {"by parts, a holding of many places short", "SELL", "3.123456", "993.9", everyDay,
         {{3, "1.0901"}, {5, "1.0933"}}, true},
        // A cost of many places: l × r takes two words.
        {"by parts, a cost of many places", "BUY", "10.125", "1874.321000123456", everyDay, someRates},
        {"by parts, a cost of many places at an inverse rate", "SELL", "10", "1874.321000123456", everyDay,
         {{3, "1.0901"}, {5, "1.0933"}}, true},
        // Values and costs of 12 places or fewer at the rate, below 2^96.
        {"padded", "BUY", "100", "1874", wholeCloses, someRates},
        {"padded, value past 2^96 on some days", "BUY", "100", "1874",
         {{3, "187"}, {4, "900000000000000"}, {5, "186"}, {9, "900000000000000"}}, someRates},
        {"padded, cost past 2^96 from a day on", "BUY", "100", "90000000000000000", wholeCloses,
         {{3, "0.5"}, {8, "0.912345"}}},
    };
    for (const Case& c : cases) {
        request.input.accounts.clear();
        request.input.activities.clear();
        request.input.quotes.clear();
        request.input.fxRates.clear();
        request.input.assets.back().kind = "option";  // may go short
        request.input.policy.asOf = LocalDate::fromYmd(2024, 1, 14);
        addAccount("eur", "EUR");
        add("trade", c.type, 2, c.amount, "AAPL", c.quantity, "1", nullptr, nullptr, "eur", "USD").fxRate = d("1");
        for (const auto& [day, close] : c.closes) quote(day, close);
        for (const auto& [day, value] : c.rates) rate(c.inverse ? "EUR" : "USD", c.inverse ? "USD" : "EUR", day, value);
        rate("EUR", "USD", 2, "1.1");
        auto staged = projectRequest();
        for (const auto& [day, ratio] : c.splits)
            staged->surfaces.adjustedSplits.push_back({"AAPL", LocalDate::fromYmd(2024, 1, day), d(ratio)});
        ProjectionBundle bundle = staged->bundle;
        if (c.zeroFrom > 0) {
            for (DailyAccountSnapshot& s : *bundle.accountSnapshots.find("eur")) {
                if (s.date < LocalDate::fromYmd(2024, 1, c.zeroFrom)) continue;
                auto positions = std::make_shared<PositionSnapshotMap>(*s.positions);
                PositionSnapshot zero = *positions->slot(0);
                zero.quantity = Decimal();
                positions->setSlot(0, std::make_shared<const PositionSnapshot>(zero));
                s.positions = positions;
            }
        }
        const auto [exact, fast] = valueBothWays(*staged, bundle);
        const ValuationSeries& series = *fast.accountSeries.find("eur");
        const ValuationSeries& reference = *exact.accountSeries.find("eur");
        ASSERT_EQ(series.points.size(), reference.points.size()) << c.name;
        ASSERT_EQ(series.points.size(), 13u) << c.name;
        for (std::size_t i = 0; i < series.points.size(); ++i) {
            EXPECT_EQ(describe(series.points[i]) + " | " + describeBase(series.points[i]),
                      describe(reference.points[i]) + " | " + describeBase(reference.points[i]))
                << c.name;
        }
        EXPECT_EQ(fast.diagnostics, exact.diagnostics) << c.name;
        if (c.expectedDay5 != nullptr) {
            EXPECT_EQ(series.points[3].investmentMarketValue.toString(), c.expectedDay5) << c.name;
        }
        if (!c.splits.empty()) {
            // Before both splits the close is brought onto the holding by both ratios.
            const Decimal r = normalizeKernelDecimal(d("0.9131"));
            EXPECT_EQ(series.points[2].investmentMarketValue, normalizeKernelDecimal(d("10") * d("188.5") * d("6") * r))
                << c.name;
            EXPECT_EQ(series.points[4].investmentMarketValue,
                      normalizeKernelDecimal(d("10") * d("186.0001") * normalizeKernelDecimal(d("0.9131"))))
                << c.name;
        }
    }
}

// Cash in other currencies is valued at each day's rate: a conversion kept over days on which the rate
// stays, or over a new balance map that holds the same amount, gives what converting anew gives.
TEST_P(Kernel, ForeignCashIsConvertedAtEachDaysRate) {
    request.input.accounts.clear();
    addAccount("eur", "EUR");
    add("usd1", "DEPOSIT", 2, "1000.123456789", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "USD");
    add("gbp", "DEPOSIT", 2, "250.5", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "GBP");
    add("eur1", "DEPOSIT", 3, "10", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR");
    // A new map on the 5th (a weekday without a rate) and on the 9th: the pounds stay, the dollars move.
    add("usd2", "DEPOSIT", 5, "0.000000007", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "USD");
    add("usd3", "WITHDRAWAL", 9, "1000.123456796", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "USD");
    for (const auto& [day, value] : std::vector<std::pair<int, const char*>>{
             {2, "0.912345678901"}, {3, "0.912345678901"}, {4, "0.9131"}, {8, "0.000000001"}, {9, "0.9099"}})
        rate("USD", "EUR", day, value);
    rate("GBP", "EUR", 2, "1.1666");
    rate("GBP", "EUR", 8, "1.17");
    rate("EUR", "USD", 2, "1.1");
    request.input.policy.asOf = LocalDate::fromYmd(2024, 1, 12);
    const auto staged = projectRequest();
    const auto [dayByDay, bySlot] = valueBothWays(*staged, staged->bundle);
    const ValuationSeries& series = *bySlot.accountSeries.find("eur");
    const auto& snapshots = *staged->bundle.accountSnapshots.find("eur");
    ASSERT_EQ(series.points.size(), snapshots.size());
    ASSERT_EQ(series.points.size(), 11u);
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        Decimal expected;
        for (const auto& [code, amount] : *snapshots[i].cash) {
            if (code == "EUR") {
                expected += amount;
                continue;
            }
            const auto r = staged->surfaces.fx.rate(code, "EUR", snapshots[i].date);
            ASSERT_TRUE(r.has_value()) << code;
            expected += normalizeKernelDecimal(amount * *r);
        }
        EXPECT_EQ(series.points[i].cashBalance, normalizeKernelDecimal(expected)) << describe(series.points[i]);
        EXPECT_EQ(describe(series.points[i]) + " | " + describeBase(series.points[i]),
                  describe(dayByDay.accountSeries.find("eur")->points[i]) + " | " +
                      describeBase(dayByDay.accountSeries.find("eur")->points[i]));
    }
    EXPECT_EQ(bySlot.diagnostics, dayByDay.diagnostics);
}

TEST_P(Kernel, MissingRateMakesTheDayUnavailable) {
    request.input.accounts.clear();
    addAccount("eur", "EUR");
    add("dep", "DEPOSIT", 2, "1000", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR");
    request.input.policy.asOf = LocalDate::fromYmd(2024, 1, 3);
    const KernelResult result = compute();
    const DailyValuation& day = result.accountSeries().find("eur")->points.back();
    EXPECT_EQ(day.valueStatus, ValueStatus::unavailable);
    EXPECT_EQ(day.fxRateToBase, Decimal());
    EXPECT_EQ(day.totalValueBase, Decimal());
    EXPECT_EQ(day.totalValue, d("1000"));
    EXPECT_EQ(result.scopeSeries().points.back().valueStatus, ValueStatus::unavailable);
    bool warned = false;
    for (const KernelDiagnostic& x : result.diagnostics()) {
        warned |= x.code == DiagnosticCode::missingFx && x.message == "账户 eur 在 2024-01-03 缺少 EUR→USD 汇率";
    }
    EXPECT_TRUE(warned);
}

// A flow without a rate into the base currency warns once at the account level and once at the
// portfolio level, all of the account level's first and each level in ledger order; an internal
// transfer is no flow of the portfolio, so it warns at the account level only.
TEST_P(Kernel, AFlowWithoutARateWarnsAtEachLevelInLedgerOrder) {
    request.input.accounts.clear();
    addAccount("eur", "EUR");
    addAccount("eur2", "EUR");
    add("dep", "DEPOSIT", 2, "1000", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR");
    add("out", "TRANSFER_OUT", 3, "300", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR").sourceGroupId = "g";
    add("in", "TRANSFER_IN", 3, "300", nullptr, nullptr, nullptr, nullptr, nullptr, "eur2", "EUR").sourceGroupId = "g";
    add("wd", "WITHDRAWAL", 4, "100", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR");
    request.input.policy.asOf = LocalDate::fromYmd(2024, 1, 5);
    const KernelResult result = compute();
    std::vector<std::string> warned;
    for (const KernelDiagnostic& x : result.diagnostics()) {
        // The valuation's flow warnings (the projection warns of the same activities in its own words).
        if (x.code == DiagnosticCode::missingFx && x.activityId && x.message.find("现金流") != std::string::npos)
            warned.push_back(*x.activityId);
    }
    std::vector<std::string> expected;
    for (const EconomicEvent& e : result.ledger().events) expected.push_back(e.activityId);
    ASSERT_EQ(expected.size(), 4u);
    expected.push_back("dep");
    expected.push_back("wd");
    EXPECT_EQ(warned, expected);
    // The portfolio's flows leave the transfer out; its legs stay the flows of their accounts.
    EXPECT_EQ(result.accountSeries().find("eur2")->points.front().flow.source, FlowSource::unknown);
}

TEST_P(Kernel, StaleQuotesUnknownAssetsAndTransfersBetweenAccounts) {
    addAccount("other", "USD");
    add("dep", "DEPOSIT", 2, "1000");
    add("buy", "BUY", 2, "100", "AAPL", "1", "100");
    KernelActivity& out = add("out", "TRANSFER_OUT", 3, "300");
    out.sourceGroupId = "g";
    KernelActivity& in = add("in", "TRANSFER_IN", 3, "300", nullptr, nullptr, nullptr, nullptr, nullptr, "other");
    in.sourceGroupId = "g";
    quote(2, "100");
    request.input.policy.asOf = LocalDate::fromYmd(2024, 1, 11);
    const KernelResult result = compute();
    // Day 9 uses a quote 7 days old: nothing; day 10 (8 days): an info, and the quote still counts.
    std::vector<std::string> stale;
    for (const KernelDiagnostic& x : result.diagnostics()) {
        if (x.code == DiagnosticCode::staleQuote) stale.push_back(x.message);
    }
    ASSERT_EQ(stale.size(), 2u);
    EXPECT_EQ(stale[0], "账户 acc 的 AAPL 使用 2024-01-02 的报价 （已 8 天）");
    EXPECT_EQ(result.accountSeries().find("acc")->points.back().investmentMarketValue, d("100"));
    // The internal transfer is a flow of each account, not of the portfolio.
    const auto& acc = result.accountSeries().find("acc")->points[1];
    const auto& other = result.accountSeries().find("other")->points[0];
    EXPECT_EQ(acc.flow.outflowBase(), d("300"));
    EXPECT_EQ(other.flow.inflowBase(), d("300"));
    EXPECT_EQ(result.scopeSeries().points[1].flow.inflowBase(), Decimal());
    EXPECT_EQ(result.scopeSeries().points[1].flow.outflowBase(), Decimal());
    EXPECT_EQ(result.scopeSeries().points[1].totalValueBase, d("1000"));
    // Aggregating the two accounts' own series keeps both sides of the transfer.
    const ValuationSeries both =
        aggregateSeries({result.accountSeries().find("acc"), result.accountSeries().find("other")}, "USD");
    ASSERT_EQ(both.points.size(), result.scopeSeries().points.size());
    EXPECT_EQ(both.points[1].flow.inflowBase(), d("300"));
    EXPECT_EQ(both.points[1].flow.outflowBase(), d("300"));
    EXPECT_EQ(both.points[1].totalValueBase, d("1000"));
    EXPECT_TRUE(aggregateSeries({}, "USD").points.empty());
    // Put together again outside the run, with the portfolio's own flows: the run's series.
    const ValuationSeries rebuilt =
        portfolioScopeSeries(result.accountSeries(), result.facts(), result.ledger(), result.surfaces());
    ASSERT_EQ(rebuilt.points.size(), result.scopeSeries().points.size());
    for (std::size_t i = 0; i < rebuilt.points.size(); ++i) {
        EXPECT_EQ(rebuilt.points[i].date, result.scopeSeries().points[i].date);
        EXPECT_EQ(rebuilt.points[i].totalValueBase, result.scopeSeries().points[i].totalValueBase);
        EXPECT_EQ(rebuilt.points[i].flow, result.scopeSeries().points[i].flow) << i;
    }
}

// Each account's measure reads its own events through the ledger's event index; it must give what a walk
// over every event gives, transfers between accounts and currencies included. Two ledgers in turn: the
// second result's index is its own even when its ledger takes the place of the first one's.
TEST_P(Kernel, AccountMeasuresThroughTheEventIndexEqualAWalkOverEveryEvent) {
    request.input.accounts.clear();
    addAccount("acc", "USD");
    addAccount("eur", "EUR");
    addAccount("other", "USD");
    for (int day = 1; day <= 10; ++day) rate("EUR", "USD", day, day < 6 ? "1.1" : "1.2");
    smallLedger();
    add("dep2", "DEPOSIT", 2, "500", nullptr, nullptr, nullptr, nullptr, nullptr, "other");
    // acc → eur across currencies, other → acc in one, and a conversion inside eur.
    add("out", "TRANSFER_OUT", 4, "1100").sourceGroupId = "g1";
    add("in", "TRANSFER_IN", 4, "1000", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR").sourceGroupId =
        "g1";
    add("out2", "TRANSFER_OUT", 6, "200", nullptr, nullptr, nullptr, nullptr, nullptr, "other").sourceGroupId = "g2";
    add("in2", "TRANSFER_IN", 6, "200").sourceGroupId = "g2";
    KernelActivity& cOut = add("cout", "TRANSFER_OUT", 7, "100", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR");
    cOut.subtype = "CONVERSION_OUT";
    cOut.sourceGroupId = "c";
    KernelActivity& cIn = add("cin", "TRANSFER_IN", 7, "125", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "USD");
    cIn.subtype = "CONVERSION_IN";
    cIn.sourceGroupId = "c";
    add("fee", "FEE", 8, "3", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR");
    // A third leg makes no pair.
    add("x1", "TRANSFER_OUT", 9, "10", nullptr, nullptr, nullptr, nullptr, nullptr, "other").sourceGroupId = "g3";
    add("x2", "TRANSFER_IN", 9, "10").sourceGroupId = "g3";
    add("x3", "TRANSFER_IN", 9, "10", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR").sourceGroupId = "g3";

    for (int round = 0; round < 2; ++round) {
        if (round == 1) add("late", "DIVIDEND", 9, "40", "AAPL", nullptr, nullptr, nullptr, nullptr, "acc");
        const KernelResult result = compute();
        bool currencyEffect = false;
        for (const char* id : {"acc", "eur", "other"}) {
            for (const auto& [from, to] : std::vector<std::pair<std::optional<int>, std::optional<int>>>{
                     {std::nullopt, std::nullopt}, {3, 9}, {5, std::nullopt}}) {
                PerformanceOptions options;
                if (from) options.start = DateTime::local(2024, 1, *from);
                if (to) options.end = DateTime::local(2024, 1, *to);
                const auto fast = PortfolioKernel::performance(result, MeasureProfile::full, id, options);
                MeasureRequest walk;
                walk.accountSeries = {{id, result.accountSeries().find(id)}};
                walk.disposals = &result.disposals();
                if (options.start) walk.start = KernelPolicy::businessDate(*options.start);
                if (options.end) walk.end = KernelPolicy::businessDate(*options.end);
                walk.events = &result.ledger().events;
                walk.facts = &result.facts();
                walk.profile = MeasureProfile::full;
                walk.scopeSeries = result.accountSeries().find(id);
                walk.surfaces = &result.surfaces();
                const PerformanceResult slow = measurePerformance(walk);
                ASSERT_TRUE(fast);
                EXPECT_TRUE(*fast == slow) << "round " << round << " " << id;
                EXPECT_EQ(fast->attribution, slow.attribution) << "round " << round << " " << id;
                currencyEffect |= !Attribution::value(slow.attribution.fxEffect).isZero();
            }
        }
        // The ledger is one whose pairs count: some account shows a currency effect.
        EXPECT_TRUE(currencyEffect);
    }
}

TEST_P(Kernel, LogProgressAndRunWithoutValuation) {
    smallLedger();
    request.includeValuation = false;
    const KernelResult result = compute();
    EXPECT_TRUE(result.accountSeries().empty());
    EXPECT_EQ(result.scopeSeries().scopeId, "@scope");
    EXPECT_EQ(result.scopeSeries().currency, "USD");
    EXPECT_TRUE(result.scopeSeries().points.empty());
    ASSERT_FALSE(logLines.empty());
    EXPECT_EQ(logLines.front(), "开始 | base=USD asOf=2024-01-10 accounts=1 assets=1 activities=5 quotes=6 fx=0");
    EXPECT_EQ(logLines.back(), "value 完成 | scopeDays=0 lastTotalBase=- lastStatus=-");
    EXPECT_EQ(progress.front(), (KernelProgress{KernelStage::normalize, 0, 1}));

    request.includeValuation = true;
    const KernelResult valued = compute();
    EXPECT_EQ(logLines.back(), "value 完成 | scopeDays=9 lastTotalBase=10395 lastStatus=complete");
    EXPECT_EQ(progress.back(), (KernelProgress{KernelStage::value, 1, 1}));
}

// The run of the stages in turn, as straightforward calls: the log lines and progress reports as one
// stream in their order, the diagnostics, and the scope series.
struct KernelRunInTurn {
    std::vector<std::string> stream;
    std::vector<KernelDiagnostic> diagnostics;
    std::vector<std::string> scope;
    std::size_t quotes = 0;
    std::size_t adjustedSplits = 0;
};

std::string streamedProgress(const KernelProgress& p) {
    return "progress " + std::string(memberName(p.stage)) + " " + intText(p.done) + "/" + intText(p.total);
}

TEST_P(Kernel, QuotesWorkedOnBesideTheActivitiesGiveTheRunInTurn) {
    addAccount("eur", "EUR");
    smallLedger();
    add("ghost", "DEPOSIT", 4, "5", nullptr, nullptr, nullptr, nullptr, nullptr, "nowhere");
    add("eurdep", "DEPOSIT", 3, "700", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR");
    KernelActivity& split = add("split", "SPLIT", 6, nullptr, "AAPL");
    split.splitRatio = d("2");
    // Quotes the normalisation drops with a diagnostic each, and a series already adjusted for the split.
    quote(4, "0");
    request.input.quotes.push_back(KernelQuote{"NOPE", DateTime::local(2024, 1, 4), d("5"), "USD", "yahoo", {}});
    quote(6, "121");
    quote(7, "122");
    rate("EUR", "USD", 2, "1.1");
    rate("EUR", "USD", 5, "-1");
    rate("EUR", "USD", 7, "1.2");

    auto inTurn = [&] {
        KernelRunInTurn ref;
        auto log = [&](const std::string& line) { ref.stream.push_back(line); };
        auto progress = [&](const KernelProgress& p) { ref.stream.push_back(streamedProgress(p)); };
        const KernelFactsInput& in = request.input;
        log("开始 | base=USD asOf=2024-01-10 accounts=" + intText(in.accounts.size()) + " assets=" +
            intText(in.assets.size()) + " activities=" + intText(in.activities.size()) +
            " quotes=" + intText(in.quoteCount()) + " fx=" + intText(in.fxRates.size()));
        progress({KernelStage::normalize, 0, 1});
        CanonicalFacts facts = normalizeKernelFacts(in);
        progress({KernelStage::normalize, 1, 1});
        progress({KernelStage::compile, 0, 1});
        log("normalize 完成 | activities=" + intText(facts.activities.size()) + " quotes=" +
            intText(facts.quotes.size()) + " fx=" + intText(facts.fxRates.size()) +
            " diagnostics=" + intText(facts.diagnostics.size()));
        CompiledLedger ledger = compileLedger(facts);
        progress({KernelStage::compile, 1, 1});
        progress({KernelStage::surfaces, 0, 1});
        log("compile 完成 | events=" + intText(ledger.events.size()) +
            " transferPairs=" + intText(ledger.transferPairs.size()) +
            " diagnostics=" + intText(ledger.diagnostics.size()));
        ResolvedSurfaces surfaces = resolveSurfaces({facts.activities, in.policy.asOf, facts.fxRates, facts.quotes});
        progress({KernelStage::surfaces, 1, 1});
        log("surfaces 完成 | recordedSplits=" + intText(surfaces.recordedSplits.size()) +
            " adjustedSplits=" + intText(surfaces.adjustedSplits.size()));
        ProjectionRequest projection;
        projection.facts = &facts;
        projection.ledger = &ledger;
        projection.surfaces = &surfaces;
        ProjectionBundle bundle = projectLedger(projection, log, progress);
        log("project 完成 | accounts=" + intText(bundle.accountSnapshots.size()) +
            " disposals=" + intText(bundle.disposals.size()) + " issues=" + intText(bundle.issues.size()));
        ValueBundle values = valuePortfolio(ValueRequest{&facts, &ledger, &bundle, &surfaces, false}, progress);
        const auto& points = values.scope.points;
        log("value 完成 | scopeDays=" + intText(points.size()) +
            " lastTotalBase=" + formatDecimalForLog(points.back().totalValueBase) +
            " lastStatus=" + std::string(memberName(points.back().valueStatus)));
        for (const auto* list : {&facts.diagnostics, &ledger.diagnostics, &bundle.diagnostics, &values.diagnostics}) {
            ref.diagnostics.insert(ref.diagnostics.end(), list->begin(), list->end());
        }
        for (const DailyValuation& v : points) ref.scope.push_back(describeBase(v));
        ref.quotes = facts.quotes.size();
        ref.adjustedSplits = surfaces.adjustedSplits.size();
        return ref;
    };
    const KernelRunInTurn ref = inTurn();
    // The ledger raises diagnostics in every stage the quotes' own stand between.
    EXPECT_EQ(ref.quotes, 8u);
    EXPECT_EQ(ref.adjustedSplits, 1u);
    std::set<DiagnosticCode> codes;
    for (const KernelDiagnostic& x : ref.diagnostics) codes.insert(x.code);
    for (DiagnosticCode code : {DiagnosticCode::missingQuote, DiagnosticCode::orphanAsset,
                                DiagnosticCode::valueOutOfRange}) {
        EXPECT_TRUE(codes.contains(code)) << memberName(code);
    }

    // The quotes read in place, in their input order; with a delay, they are done after the projection.
    const std::vector<KernelQuote> quotes = request.input.quotes;
    const struct {
        const char* name;
        bool inPlace;
        int delayMs;
    } cases[] = {{"listed", false, 0}, {"in place", true, 0}, {"in place, done after the projection", true, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inPlace) {
            auto rows = std::make_shared<const std::vector<KernelQuote>>(quotes);
            const int delayMs = c.delayMs;
            request.input.quotes.clear();
            request.input.quoteSource = KernelQuoteSource{
                quotes.size(),
                [rows, delayMs](std::size_t i) {
                    if (i == 0 && delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                    const KernelQuote& q = (*rows)[i];
                    return KernelQuoteView{q.assetId, q.day, q.close, q.currency, q.source, q.createdAt};
                },
                rows};
        }
        std::vector<std::string> stream;
        const KernelResult result = PortfolioKernel::compute(
            request, [&](const std::string& line) { stream.push_back(line); },
            [&](const KernelProgress& p) { stream.push_back(streamedProgress(p)); });
        EXPECT_EQ(stream, ref.stream);
        EXPECT_EQ(result.diagnostics(), ref.diagnostics);
        std::vector<std::string> scope;
        for (const DailyValuation& v : result.scopeSeries().points) scope.push_back(describeBase(v));
        EXPECT_EQ(scope, ref.scope);
        EXPECT_EQ(result.facts().quotes.size(), ref.quotes);
        EXPECT_EQ(result.surfaces().adjustedSplits.size(), ref.adjustedSplits);
        const QuoteObservation* last = result.surfaces().quotes.latestOnOrBefore("AAPL", LocalDate::fromYmd(2024, 1, 7));
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->close, d("122"));
        // Without callbacks, the same result.
        const KernelResult quiet = PortfolioKernel::compute(request, nullptr, {});
        EXPECT_EQ(quiet.diagnostics(), ref.diagnostics);
    }
}

TEST_P(Kernel, AFailureReadingTheQuotesIsTheRunsFailure) {
    smallLedger();
    const std::vector<KernelQuote> quotes = request.input.quotes;
    request.input.quotes.clear();
    for (const int delayMs : {0, 60}) {
        SCOPED_TRACE(delayMs);
        auto rows = std::make_shared<const std::vector<KernelQuote>>(quotes);
        request.input.quoteSource = KernelQuoteSource{
            quotes.size(),
            [rows, delayMs](std::size_t i) -> KernelQuoteView {
                if (i == 2) {
                    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                    throw std::runtime_error("quote row unreadable");
                }
                const KernelQuote& q = (*rows)[i];
                return KernelQuoteView{q.assetId, q.day, q.close, q.currency, q.source, q.createdAt};
            },
            rows};
        std::vector<std::string> lines;
        try {
            (void)PortfolioKernel::compute(request, [&](const std::string& line) { lines.push_back(line); }, {});
            ADD_FAILURE() << "the run succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "quote row unreadable");
        }
        // Nothing after the normalisation was reported: the line that closes it counts the quotes.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("开始 |", 0), 0u);
    }
}

TEST_P(Kernel, AsyncFormGivesTheSameResult) {
    smallLedger();
    const KernelResult sync = compute();
    YieldingKernelScheduler scheduler;
    std::vector<KernelProgress> asyncProgress;
    const KernelResult async = PortfolioKernel::computeAsync(
        request, scheduler, {}, [&](const KernelProgress& p) { asyncProgress.push_back(p); });
    ASSERT_EQ(async.scopeSeries().points.size(), sync.scopeSeries().points.size());
    for (std::size_t i = 0; i < sync.scopeSeries().points.size(); ++i) {
        EXPECT_EQ(describeBase(async.scopeSeries().points[i]), describeBase(sync.scopeSeries().points[i]));
    }
    EXPECT_EQ(async.diagnostics(), sync.diagnostics());
    EXPECT_GT(scheduler.checkpointCount(), 4);
}

TEST_P(Kernel, IncrementalComputeEqualsTheFullOne) {
    addAccount("other", "USD");
    smallLedger();
    add("dep2", "DEPOSIT", 4, "500", nullptr, nullptr, nullptr, nullptr, nullptr, "other");
    add("buy3", "BUY", 8, "260", "AAPL", "2", "130", nullptr, nullptr, "other");
    const KernelResult full = compute();
    // Refold "acc" from the keyframe that a run up to the 5th leaves on its last day.
    KernelRunRequest early = request;
    early.input.policy.asOf = LocalDate::fromYmd(2024, 1, 5);
    const KernelResult head = PortfolioKernel::compute(
        early, [](const std::string&) {}, [](const KernelProgress&) {});
    KernelRunRequest incremental = request;
    incremental.seedStates.put("acc", head.keyframes().find("acc")->rbegin()->second);
    incremental.startDates.put("acc", LocalDate::fromYmd(2024, 1, 6));
    const KernelResult refolded = PortfolioKernel::compute(
        incremental, [](const std::string&) {}, [](const KernelProgress&) {});
    const auto& fullPoints = full.accountSeries().find("acc")->points;
    const auto& partPoints = refolded.accountSeries().find("acc")->points;
    ASSERT_EQ(partPoints.size(), 5u);  // the 6th to the 10th
    for (std::size_t i = 0; i < partPoints.size(); ++i) {
        EXPECT_EQ(describe(partPoints[i]), describe(fullPoints[fullPoints.size() - partPoints.size() + i]));
    }
    EXPECT_EQ(refolded.accountStates().find("acc")->findCash("USD")->amount, d("9755"));
    EXPECT_EQ(describe(refolded.accountSeries().find("other")->points.back()),
              describe(full.accountSeries().find("other")->points.back()));
}

// A refold of one account whose replayed days hold a cash transfer with an account that is not
// refolded: with the other leg's account given for pairing only, the refold equals the full run and
// leaves that account out; with the leg alone, the transfer becomes an outside flow.
TEST_P(Kernel, ARefoldPairsTransferLegsWithAccountsGivenForPairingOnly) {
    addAccount("other", "USD");
    smallLedger();
    add("dep2", "DEPOSIT", 4, "500", nullptr, nullptr, nullptr, nullptr, nullptr, "other");
    add("out", "TRANSFER_OUT", 7, "300", nullptr, nullptr, nullptr, nullptr, nullptr, "other").sourceGroupId = "g";
    add("in", "TRANSFER_IN", 7, "300").sourceGroupId = "g";
    const KernelResult full = compute();
    KernelRunRequest early = request;
    early.input.policy.asOf = LocalDate::fromYmd(2024, 1, 5);
    const KernelResult head = PortfolioKernel::compute(early, {}, {});

    auto refold = [&](bool withPartnerLeg) {
        KernelRunRequest incremental = request;
        std::erase_if(incremental.input.activities, [&](const KernelActivity& a) {
            return a.accountId == "other" && !(withPartnerLeg && a.id == "out");
        });
        if (withPartnerLeg) {
            incremental.legAccounts.insert("other");
        } else {
            std::erase_if(incremental.input.accounts, [](const KernelAccount& a) { return a.id == "other"; });
        }
        incremental.seedStates.put("acc", head.keyframes().find("acc")->rbegin()->second);
        incremental.startDates.put("acc", LocalDate::fromYmd(2024, 1, 6));
        return PortfolioKernel::compute(incremental, {}, {});
    };
    const auto& fullPoints = full.accountSeries().find("acc")->points;
    const KernelResult paired = refold(true);
    EXPECT_EQ(paired.accountSeries().keys(), std::vector<std::string>{"acc"});
    EXPECT_EQ(paired.accountStates().keys(), std::vector<std::string>{"acc"});
    EXPECT_EQ(paired.accountSnapshots().keys(), std::vector<std::string>{"acc"});
    const auto& pairedPoints = paired.accountSeries().find("acc")->points;
    ASSERT_EQ(pairedPoints.size(), 5u);  // the 6th to the 10th
    for (std::size_t i = 0; i < pairedPoints.size(); ++i) {
        EXPECT_EQ(describe(pairedPoints[i]), describe(fullPoints[fullPoints.size() - pairedPoints.size() + i]));
    }
    EXPECT_EQ(paired.accountStates().find("acc")->netContribution, full.accountStates().find("acc")->netContribution);

    const KernelResult lone = refold(false);
    EXPECT_NE(lone.accountStates().find("acc")->netContribution, full.accountStates().find("acc")->netContribution);
}

TEST_P(Kernel, PerformanceMetricsFlattenTheMeasurement) {
    smallLedger();
    const KernelResult result = compute();
    std::vector<std::string> lines;
    const auto log = [&](const std::string& line) { lines.push_back(line); };
    const DateTime start = DateTime::local(2024, 1, 2);
    const DateTime end = DateTime::local(2024, 1, 10);
    const PerformanceMetrics m =
        buildPerformanceMetrics(result, "acc", std::nullopt, start, end, log, MeasureProfile::full);
    // One deposit of 10000 that ends at 10395: every return is 3.95 %. The low point is the 3rd
    // (9999 after the buy's fee), 0.01 % under the deposit.
    ASSERT_TRUE(m.twr && m.valueReturn && m.maxDrawdown);
    EXPECT_NEAR(*m.twr, 0.0395, 1e-12);
    EXPECT_NEAR(*m.valueReturn, 0.0395, 1e-12);
    EXPECT_NEAR(*m.maxDrawdown, 0.0001, 1e-12);
    EXPECT_EQ(m.income, d("10"));
    EXPECT_EQ(m.days, 8);
    EXPECT_EQ(m.currency, "USD");
    EXPECT_FALSE(m.hasIncompleteValuation);
    EXPECT_EQ(m.profile, MeasureProfile::full);
    EXPECT_EQ(m.qualityStatus, "ok");
    ASSERT_FALSE(m.points.empty());
    EXPECT_NEAR(m.points.back().cumulativeReturn, 0.0395, 1e-12);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("measure 完成 | scope=acc twr=0.0395", 0), 0u) << lines[0];

    // The same request is answered from the result's memo (no second log line); the portfolio of
    // one account measures the same.
    EXPECT_EQ(buildPerformanceMetrics(result, "acc", std::nullopt, start, end, log, MeasureProfile::full).twr, m.twr);
    EXPECT_EQ(lines.size(), 1u);
    const PerformanceMetrics scope =
        buildPerformanceMetrics(result, std::nullopt, std::nullopt, start, end, nullptr, MeasureProfile::dashboard);
    ASSERT_TRUE(scope.twr);
    EXPECT_NEAR(*scope.twr, 0.0395, 1e-12);
    EXPECT_EQ(scope.profile, MeasureProfile::dashboard);

    const legacy::ValuationSeries legacySeries =
        buildLegacyValuationSeries(result, "acc", result.accountSeries().find("acc"), start, end);
    EXPECT_EQ(legacySeries, legacy::ValuationSeries{});
}

TEST_P(Kernel, IncompleteValuationCountsOnlyDaysInTheWindow) {
    request.input.accounts.clear();
    addAccount("eur", "EUR");
    add("dep", "DEPOSIT", 2, "1000", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR");
    request.input.policy.asOf = LocalDate::fromYmd(2024, 1, 3);
    const KernelResult result = compute();  // no EUR rate: every day is unavailable in USD
    struct Case {
        std::optional<std::string> account;
        int from;
        int to;
        bool incomplete;
    };
    for (const Case& c : {Case{"eur", 2, 3, true}, Case{std::nullopt, 3, 3, true}, Case{"eur", 4, 9, false},
                          Case{std::nullopt, 1, 1, false}, Case{"missing", 2, 3, false}}) {
        const PerformanceMetrics m =
            buildPerformanceMetrics(result, c.account, std::nullopt, DateTime::local(2024, 1, c.from),
                                    DateTime::local(2024, 1, c.to, 23), nullptr, MeasureProfile::summary);
        EXPECT_EQ(m.hasIncompleteValuation, c.incomplete) << c.account.value_or("@scope") << " " << c.from;
    }
    const PerformanceMetrics none =
        buildPerformanceMetrics(result, "missing", std::nullopt, DateTime::local(2024, 1, 2),
                                DateTime::local(2024, 1, 3), nullptr, MeasureProfile::summary);
    EXPECT_EQ(none.days, 0);
    EXPECT_FALSE(none.twr);
    EXPECT_FALSE(none.qualityStatus);
}

TEST_P(Kernel, ValuingAccountsOnThreadsGivesTheSameResult) {
    smallLedger();
    addAccount("eur", "EUR");
    addAccount("gbp", "GBP");  // no GBP rate: unavailable days and their diagnostics
    addAccount("usd2", "USD");
    add("dep-eur", "DEPOSIT", 2, "1000", nullptr, nullptr, nullptr, nullptr, nullptr, "eur", "EUR");
    add("buy-eur", "BUY", 3, "500", "AAPL", "5", "100", nullptr, nullptr, "eur", "USD").fxRate = d("0.9");
    add("dep-gbp", "DEPOSIT", 3, "700", nullptr, nullptr, nullptr, nullptr, nullptr, "gbp", "GBP");
    add("dep2", "DEPOSIT", 4, "300", nullptr, nullptr, nullptr, nullptr, nullptr, "usd2");
    add("buy2", "BUY", 5, "240", "AAPL", "2", "120", nullptr, nullptr, "usd2");
    rate("EUR", "USD", 2, "1.1");
    rate("EUR", "USD", 6, "1.2");
    const auto staged = projectRequest();
    const CanonicalFacts& facts = staged->facts;
    const CompiledLedger& ledger = staged->ledger;
    const ResolvedSurfaces& surfaces = staged->surfaces;
    const ProjectionBundle& bundle = staged->bundle;
    auto value = [&](int threads, std::vector<KernelProgress>& progress) {
        ValueRequest r{&facts, &ledger, &bundle, &surfaces, false, threads};
        return valuePortfolio(r, [&](const KernelProgress& p) { progress.push_back(p); });
    };
    auto lines = [](const ValuationSeries& series) {
        std::vector<std::string> out;
        for (const DailyValuation& v : series.points) {
            out.push_back(describe(v) + " | " + describeBase(v) + " in=" + v.flow.inflowBase().toString() +
                          " out=" + v.flow.outflowBase().toString());
        }
        return out;
    };
    std::vector<KernelProgress> sequentialProgress;
    const ValueBundle sequential = value(1, sequentialProgress);
    for (int threads : {2, 4}) {
        std::vector<KernelProgress> progress;
        const ValueBundle parallel = value(threads, progress);
        ASSERT_EQ(parallel.accountSeries.size(), sequential.accountSeries.size());
        auto it = parallel.accountSeries.begin();
        for (const auto& [id, series] : sequential.accountSeries) {
            EXPECT_EQ(it->first, id);
            EXPECT_EQ(lines(it->second), lines(series)) << id;
            ++it;
        }
        EXPECT_EQ(lines(parallel.scope), lines(sequential.scope));
        EXPECT_EQ(parallel.diagnostics, sequential.diagnostics);
        EXPECT_EQ(parallel.scope.diagnostics, sequential.scope.diagnostics);
        EXPECT_EQ(progress, sequentialProgress);
    }
    EXPECT_EQ(sequential.accountSeries.size(), 4u);
    EXPECT_FALSE(sequential.diagnostics.empty());
}

TEST_P(Kernel, EligibleValueStopsAtTheFirstPositionOfUnknownBasis) {
    smallLedger();
    const auto staged = projectRequest();
    const CanonicalFacts& facts = staged->facts;
    const CompiledLedger& ledger = staged->ledger;
    const ResolvedSurfaces& surfaces = staged->surfaces;
    const ProjectionBundle& projected = staged->bundle;
    // The last day's book holds AAPL three times over (5 shares at 128 each): which of the slots
    // lack a book basis decides how much of the market value is eligible.
    struct Case {
        std::vector<bool> known;
        const char* eligible;  // in the base currency, with the day's cash of 9755
        BasisStatus basis;
    };
    for (const Case& c : {Case{{true, true, true}, "11675", BasisStatus::complete},
                          Case{{true, false, true}, "10395", BasisStatus::partialUnknown},
                          Case{{false, true, true}, "9755", BasisStatus::partialUnknown},
                          Case{{true, true, false}, "11035", BasisStatus::partialUnknown}}) {
        ProjectionBundle bundle;
        bundle.accountSnapshots = projected.accountSnapshots;
        DailyAccountSnapshot& last = bundle.accountSnapshots.find("acc")->back();
        auto positions = std::make_shared<PositionSnapshotMap>();
        for (std::size_t i = 0; i < c.known.size(); ++i) {
            positions->setSlot(
                i, std::make_shared<const PositionSnapshot>(PositionSnapshot{
                       "AAPL", "USD", d("5"), d("600.5"), d("600.5"), d("600.5"), static_cast<bool>(c.known[i])}));
        }
        last.positions = positions;
        for (int threads : {1, 2}) {
            const ValueBundle values = valuePortfolio({&facts, &ledger, &bundle, &surfaces, false, threads});
            const DailyValuation& v = values.accountSeries.find("acc")->points.back();
            EXPECT_EQ(v.investmentMarketValue, d("1920")) << c.eligible;
            EXPECT_EQ(v.performanceEligibleValueBase, d(c.eligible));
            EXPECT_EQ(v.basisStatus, c.basis) << c.eligible;
        }
    }
}

// Positions in the account currency whose values have more than 12 places are summed aside: next to
// one another at one scale, at other scales, past 127 bits together, and before a position of unknown
// basis (whose eligible value takes what was summed aside). The plain path gives what the exact
// day-by-day walk gives, also for a short holding and a value past 2^96 on one day.
// Costs of more than 12 places in the account currency are summed apart at 18 places by the plain
// walk; one of more places, or past 2^96 there, takes the exact path for its days. The sums are those
// of the day-by-day walk, and the cost basis is the exact sum of the costs.
TEST_P(Kernel, CostsOfManyPlacesGiveTheExactSums) {
    add("dep", "DEPOSIT", 2, "1000");
    for (auto [day, close] : std::vector<std::pair<int, const char*>>{{2, "187.4321"}, {3, "188.5"}, {5, "190.25"}})
        quote(day, close);
    request.input.policy.asOf = LocalDate::fromYmd(2024, 1, 6);
    const auto staged = projectRequest();
    ProjectionBundle bundle = staged->bundle;
    const std::vector<std::pair<const char*, const char*>> holdings = {
        {"2", "10.1234567890123"},                     // 13 places
        {"3", "0.000000000000000001"},                 // 18 places
        {"1.5", "123.123456789012345678"},             // a holding of places too
        {"-1", "-7.000000000000000005"},               // short
        {"4", "1.0000000000000000001"},                // 19 places: the exact path
        {"1", "100000000000.000000000000000001"},      // past 2^96 at 18 places: the exact path
        {"2", "5.25"},                                 // 12 places or fewer
    };
    auto positions = std::make_shared<PositionSnapshotMap>();
    Decimal costs;
    for (std::size_t i = 0; i < holdings.size(); ++i) {
        const Decimal cost = d(holdings[i].second);
        costs += cost;
        positions->setSlot(i, std::make_shared<const PositionSnapshot>(
                                  PositionSnapshot{"AAPL", "USD", d(holdings[i].first), cost, cost, cost, true}));
    }
    for (DailyAccountSnapshot& snapshot : *bundle.accountSnapshots.find("acc")) snapshot.positions = positions;
    const auto [exact, fast] = valueBothWays(*staged, bundle);
    const ValuationSeries& series = *fast.accountSeries.find("acc");
    const ValuationSeries& reference = *exact.accountSeries.find("acc");
    ASSERT_EQ(series.points.size(), 5u);
    ASSERT_EQ(series.points.size(), reference.points.size());
    for (std::size_t i = 0; i < series.points.size(); ++i) {
        EXPECT_EQ(describe(series.points[i]) + " | " + describeBase(series.points[i]),
                  describe(reference.points[i]) + " | " + describeBase(reference.points[i]));
        EXPECT_EQ(series.points[i].costBasis, normalizeKernelDecimal(costs)) << describe(series.points[i]);
    }
    EXPECT_EQ(fast.diagnostics, exact.diagnostics);
}

TEST_P(Kernel, ValuesOfManyPlacesSummedAsideGiveTheExactSums) {
    add("dep", "DEPOSIT", 2, "1000");
    for (auto [day, close] : std::vector<std::pair<int, const char*>>{
             {2, "187.4321"}, {3, "188.5"}, {4, "186.0001"}, {5, "190.2512"}, {8, "191"}, {9, "9000000.0001"}}) {
        quote(day, close);
    }
    request.input.policy.asOf = LocalDate::fromYmd(2024, 1, 10);
    const auto staged = projectRequest();
    ProjectionBundle bundle = staged->bundle;
    const std::vector<std::pair<const char*, bool>> holdings = {
        {"0.123456789012", true},                     // 16 places at the close of 4
        {"0.000000000001", true},                     // the same scale
        {"3.1234567890123", true},                    // 17 places: a second scale
        {"0.1234567890123456", true},                 // 20 places
        {"12345678901234567890.123456789012", true},  // with the next, past 127 bits at 16 places
        {"12345678901234567890.123456789012", true},
        {"5", false},                                 // unknown basis: eligible stops here
        {"2.5", true},
        {"-3.25", true},                              // short
        {"92233720368.54775807", true},               // past 2^96 at 12 places on the 9th
    };
    auto positions = std::make_shared<PositionSnapshotMap>();
    for (std::size_t i = 0; i < holdings.size(); ++i) {
        positions->setSlot(i, std::make_shared<const PositionSnapshot>(PositionSnapshot{
                                  "AAPL", "USD", d(holdings[i].first), d("10"), d("10"), d("10"), holdings[i].second}));
    }
    for (DailyAccountSnapshot& snapshot : *bundle.accountSnapshots.find("acc")) snapshot.positions = positions;
    const auto [exact, fast] = valueBothWays(*staged, bundle);
    const ValuationSeries& series = *fast.accountSeries.find("acc");
    const ValuationSeries& reference = *exact.accountSeries.find("acc");
    ASSERT_EQ(series.points.size(), 9u);
    ASSERT_EQ(series.points.size(), reference.points.size());
    for (std::size_t i = 0; i < series.points.size(); ++i) {
        EXPECT_EQ(describe(series.points[i]) + " | " + describeBase(series.points[i]),
                  describe(reference.points[i]) + " | " + describeBase(reference.points[i]));
    }
    EXPECT_EQ(fast.diagnostics, exact.diagnostics);
    // The first day by hand: the holdings before the one of unknown basis at 187.4321, and the cash.
    Decimal before;
    for (std::size_t i = 0; i < 6; ++i) before += d(holdings[i].first) * d("187.4321");
    EXPECT_EQ(series.points[0].performanceEligibleValueBase,
              normalizeKernelDecimal(before + d("1000")));
}

// A generated quarter of three accounts in three currencies: awkward decimals, a pence-quoted asset, an
// asset whose values leave 128 bits, a price history that stops (stale quotes), a rate that starts late
// (missing rates), withdrawals past the cash (negative balances), positions of unknown basis. The
// position-by-position walk of the synchronous run gives what the day-by-day walk of the cooperative
// run gives, to the last digit and diagnostic, and a day of the dollar account is the exact sum.
TEST_P(Kernel, ValuingPositionByPositionGivesTheDayByDayResult) {
    request.input.policy.asOf = LocalDate::fromYmd(2024, 3, 31);
    addAccount("eur", "EUR");
    addAccount("gbp", "GBP");
    const LocalDate first = LocalDate::fromYmd(2024, 1, 1);
    auto at = [&](int day, int hour = 0) {
        const LocalDate date = first.addDays(day);
        return DateTime::local(date.year(), date.month(), date.day(), hour);
    };
    struct GeneratedAsset {
        const char* id;
        const char* currency;
        const char* close;  // the first close; later ones move by a few hundredths of it
        int lastQuoteDay;
    };
    const std::vector<GeneratedAsset> assets = {{"AAPL", "USD", "187.4321", 90},
                                                {"VOD", "GBp", "71.35", 90},
                                                {"SAP", "EUR", "141.987654", 90},
                                                {"BIG", "USD", "98765432109876543.219", 90},
                                                {"GAP", "USD", "12.5", 30},
                                                {"NES", "CHF", "96.41", 90}};  // no franc rate at all
    for (const GeneratedAsset& a : assets) {
        if (std::string_view(a.id) != "AAPL") {
            KernelAsset asset;
            asset.id = a.id;
            asset.symbol = a.id;
            asset.name = a.id;
            asset.quoteCurrency = a.currency;
            asset.kind = "equity";
            request.input.assets.push_back(asset);
        }
        const Decimal base = d(a.close);
        for (int day = 0; day <= a.lastQuoteDay; ++day) {
            if ((first.addDays(day).epochDay() + 3) % 7 >= 5) continue;  // no quotes at weekends
            const Decimal step = Decimal::fromUnscaled((day * 37) % 11 - 5, 2);  // -0.05 .. 0.05
            request.input.quotes.push_back(
                KernelQuote{a.id, at(day), base + base * step, a.currency, "yahoo", {}});
        }
    }
    for (int day = 0; day <= 90; day += 1 + day % 3) {
        request.input.fxRates.push_back(
            KernelFxRate{"EUR", "USD", at(day), Decimal::fromUnscaled(108'731 + day * 17, 5), "ecb"});
        if (day >= 20)
            request.input.fxRates.push_back(
                KernelFxRate{"GBP", "USD", at(day), Decimal::fromUnscaled(1'268'913 + day * 7, 6), "ecb"});
    }
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&](std::uint64_t bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state % bound;
    };
    const char* accounts[] = {"acc", "eur", "gbp"};
    const char* cashOf[] = {"USD", "EUR", "GBP"};
    int n = 0;
    for (int a = 0; a < 3; ++a) {
        KernelActivity dep;
        dep.id = "dep-" + intText(a);
        dep.accountId = accounts[a];
        dep.type = "DEPOSIT";
        dep.status = "POSTED";
        dep.date = dep.timestamp = at(0);
        dep.createdAt = at(0, 12);
        dep.currency = cashOf[a];
        dep.amount = d("250000.75");
        request.input.activities.push_back(dep);
    }
    for (int day = 1; day <= 88; ++day) {
        for (int k = 0; k < 3; ++k) {
            const int a = static_cast<int>(next(3));
            const GeneratedAsset& asset = assets[next(assets.size())];
            // The dollar account holds dollar assets only (its day is checked by hand below), and only it
            // holds the asset whose values leave 128 bits.
            if (a == 0 && std::string_view(asset.currency) != "USD") continue;
            if (a != 0 && std::string_view(asset.id) == "BIG") continue;
            KernelActivity x;
            x.id = "g" + intText(n++);
            x.accountId = accounts[a];
            x.status = "POSTED";
            x.date = x.timestamp = at(day);
            x.createdAt = at(day, 12);
            const std::uint64_t kind = next(10);
            if (kind == 0) {
                x.type = "WITHDRAWAL";  // past the cash at times: negative balances
                x.currency = cashOf[a];
                x.amount = Decimal::fromUnscaled(static_cast<std::int64_t>(next(9'000'000'000)), 4);
            } else {
                x.type = kind < 8 ? "BUY" : "SELL";
                x.assetId = asset.id;
                x.currency = std::string_view(asset.currency) == "GBp" ? "GBP" : asset.currency;
                x.quantity = std::string_view(asset.id) == "BIG"
                                 ? d("12345678901.1234567891")
                                 : Decimal::fromUnscaled(static_cast<std::int64_t>(1 + next(99'999'999)), 6);
                x.unitPrice = Decimal::fromUnscaled(static_cast<std::int64_t>(1 + next(9'999'999)), 4);
                x.amount = *x.quantity * *x.unitPrice;
                x.fee = Decimal::fromUnscaled(static_cast<std::int64_t>(next(500)), 2);
            }
            request.input.activities.push_back(x);
        }
    }
    const auto staged = projectRequest();
    // Some positions of unknown basis, from a day on.
    ProjectionBundle bundle = staged->bundle;
    for (auto& [id, snapshots] : bundle.accountSnapshots) {
        for (std::size_t s = 40; s < snapshots.size(); s += 9) {
            auto positions = std::make_shared<PositionSnapshotMap>(*snapshots[s].positions);
            for (std::size_t slot = 1; slot < positions->slotCount(); slot += 2) {
                if (!positions->slot(slot)) continue;
                PositionSnapshot unknown = *positions->slot(slot);
                unknown.bookCostKnown = false;
                positions->setSlot(slot, std::make_shared<const PositionSnapshot>(unknown));
            }
            snapshots[s].positions = positions;
        }
    }
    // A holding in another currency than its asset's quotes (as an imported book may hold), from a day
    // on: its closes are converted at each day's rate, and its unit series is not the asset's own.
    for (auto& [id, snapshots] : bundle.accountSnapshots) {
        if (id != "eur") continue;
        for (std::size_t s = 50; s < snapshots.size(); ++s) {
            auto positions = std::make_shared<PositionSnapshotMap>(*snapshots[s].positions);
            for (std::size_t slot = 0; slot < positions->slotCount(); ++slot) {
                if (!positions->slot(slot) || positions->slot(slot)->assetId.view() != "SAP") continue;
                PositionSnapshot moved = *positions->slot(slot);
                moved.currency = "USD";
                positions->setSlot(slot, std::make_shared<const PositionSnapshot>(moved));
            }
            snapshots[s].positions = positions;
        }
    }
    const ValueRequest request{&staged->facts, &staged->ledger, &bundle, &staged->surfaces, false, 1};
    YieldingKernelScheduler scheduler;
    const ValueBundle dayByDay = valuePortfolioAsync(request, scheduler, {});
    auto lines = [](const ValuationSeries& series) {
        std::vector<std::string> out;
        for (const DailyValuation& v : series.points) {
            out.push_back(describe(v) + " | " + describeBase(v) + " in=" + v.flow.inflowBase().toString() +
                          " out=" + v.flow.outflowBase().toString());
        }
        return out;
    };
    for (int threads : {1, 3}) {
        ValueRequest threaded = request;
        threaded.maxThreads = threads;
        const ValueBundle bySlot = valuePortfolio(threaded);
        ASSERT_EQ(bySlot.accountSeries.size(), 3u);
        for (const auto& [id, series] : dayByDay.accountSeries) {
            const ValuationSeries* other = bySlot.accountSeries.find(id);
            ASSERT_NE(other, nullptr) << id;
            EXPECT_EQ(lines(*other), lines(series)) << id;
        }
        EXPECT_EQ(lines(bySlot.scope), lines(dayByDay.scope));
        EXPECT_EQ(bySlot.diagnostics, dayByDay.diagnostics);
    }
    // The ledger reaches what it means to: missing rates, stale quotes, unknown basis, negative cash,
    // values beyond 128 bits.
    std::set<DiagnosticCode> codes;
    for (const KernelDiagnostic& k : dayByDay.diagnostics) codes.insert(k.code);
    EXPECT_TRUE(codes.contains(DiagnosticCode::missingFx));
    EXPECT_TRUE(codes.contains(DiagnosticCode::staleQuote));
    EXPECT_TRUE(codes.contains(DiagnosticCode::basisUnknown));
    bool negativeCash = false;
    for (const DailyValuation& v : dayByDay.accountSeries.find("gbp")->points) negativeCash |= v.cashBalance.isNegative();
    for (const DailyValuation& v : dayByDay.accountSeries.find("eur")->points) negativeCash |= v.cashBalance.isNegative();
    EXPECT_TRUE(negativeCash);
    // The dollar account's last day: the exact sum of quantity times close (no rate, so no rounding per
    // position), rounded once to 12 places.
    const DailyAccountSnapshot& last = bundle.accountSnapshots.find("acc")->back();
    Decimal exact;
    bool beyond128 = false;
    for (const PositionSnapshot& p : *last.positions) {
        const QuoteObservation* q = staged->surfaces.quotes.latestOnOrBefore(p.assetId, last.date);
        ASSERT_NE(q, nullptr) << p.assetId;
        const Decimal value = p.quantity * q->close;
        beyond128 |= !value.isInline();
        exact += value;
    }
    EXPECT_TRUE(beyond128);
    const DailyValuation& lastPoint = dayByDay.accountSeries.find("acc")->points.back();
    EXPECT_EQ(lastPoint.date, last.date);
    EXPECT_EQ(lastPoint.investmentMarketValue, normalizeKernelDecimal(exact));
}

TEST(AggregateSeries, SumsEachDayOverTheSeriesWhateverTheSpread) {
    auto point = [](std::int64_t day, const char* cash, ValueStatus status) {
        DailyValuation v;
        v.date = LocalDate::fromEpochDay(day);
        v.cashBalanceBase = d(cash);
        v.totalValueBase = d(cash);
        v.valueStatus = status;
        v.flow = DailyFlow{d(cash), d("0"), FlowSource::cashAmount};
        return v;
    };
    // Close days use the dense path, days years apart the sparse one; both give the same sums.
    for (std::int64_t far : {std::int64_t{3}, std::int64_t{20000}}) {
        ValuationSeries a;
        a.points = {point(0, "1.5", ValueStatus::complete), point(far, "2", ValueStatus::complete)};
        ValuationSeries b;
        b.points = {point(-2, "7", ValueStatus::complete), point(far, "0.25", ValueStatus::partialUnpriced)};
        const ValuationSeries scope = aggregateSeries({&a, &b}, "USD");
        ASSERT_EQ(scope.points.size(), 3u) << far;
        EXPECT_EQ(scope.points[0].date, LocalDate::fromEpochDay(-2));
        EXPECT_EQ(scope.points[1].cashBalance, d("1.5"));
        EXPECT_EQ(scope.points[2].date, LocalDate::fromEpochDay(far));
        EXPECT_EQ(scope.points[2].totalValue, d("2.25"));
        EXPECT_EQ(scope.points[2].valueStatus, ValueStatus::partialUnpriced);
        EXPECT_EQ(scope.points[2].flow.inflowBase(), d("2.25"));
    }
    EXPECT_TRUE(aggregateSeries({}, "USD").points.empty());
}

TEST(KernelResultLazyFields, LoaderRunsOnceAndLedgerCompilesOnDemand) {
    int calls = 0;
    KernelResult result(KernelResult::Parts{
        .accountSeries = {},
        .accountStates = {},
        .diagnostics = {},
        .disposals = {},
        .facts = {},
        .issues = {},
        .scopeSeries = {},
        .accountSnapshotsLoader = [&]() -> std::optional<AccountSnapshotMap> {
            ++calls;
            return std::nullopt;
        },
    });
    EXPECT_TRUE(result.accountSnapshots().empty());
    EXPECT_TRUE(result.accountSnapshots().empty());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(result.ledger().events.empty());
    EXPECT_EQ(&result.ledger(), &result.ledger());
    EXPECT_EQ(result.memoized("@scope||0|0|standard"), nullptr);
}

// What holds a result for its snapshots alone reads them as the result does, without keeping the
// result's facts alive; a result that holds its snapshots already is its own source.
TEST(KernelResultLazyFields, ASnapshotSourceGivesTheSnapshotsWithoutTheFacts) {
    AccountSnapshotMap stored;
    DailyAccountSnapshot day;
    day.date = LocalDate::fromEpochDay(19'800);
    stored.put("a1", {day});
    stored.put("a2", {day, day});
    auto facts = std::make_shared<CanonicalFacts>();
    facts->quotes = std::vector<QuoteObservation>(3);
    const std::weak_ptr<const CanonicalFacts> factsAlive = facts;
    KernelResult::Parts parts{
        .accountSeries = {},
        .accountStates = {},
        .diagnostics = {},
        .disposals = {},
        .facts = {},
        .issues = {},
        .scopeSeries = {},
        .accountSnapshotsLoader = [stored]() -> std::optional<AccountSnapshotMap> { return stored; },
        .accountSnapshotsOfLoader =
            [stored](const std::vector<std::string>& ids) {
                AccountSnapshotMap out;
                for (const std::string& id : ids) out.put(id, *stored.find(id));
                return out;
            },
    };
    parts.sharedFacts = std::move(facts);
    auto result = std::make_shared<const KernelResult>(std::move(parts));
    const auto source = KernelResult::snapshotSource(result);
    ASSERT_NE(source, result);
    result.reset();
    EXPECT_TRUE(factsAlive.expired());
    EXPECT_EQ(source->accountSnapshotsOf({"a2"}).find("a2")->size(), 2u);
    EXPECT_EQ(source->accountSnapshots().keys(), stored.keys());
    EXPECT_EQ(KernelResult::snapshotSource(source), source);  // loaded now

    auto eager = std::make_shared<const KernelResult>(KernelResult::Parts{
        .accountSeries = {},
        .accountStates = {},
        .diagnostics = {},
        .disposals = {},
        .facts = {},
        .issues = {},
        .scopeSeries = {},
        .accountSnapshots = stored,
    });
    EXPECT_EQ(KernelResult::snapshotSource(eager), eager);
    EXPECT_EQ(KernelResult::snapshotSource(nullptr), nullptr);
}

// A result is shared between the UI thread and the workers that build figures from it: each lazy part is
// filled once, and a measurement under way on one thread is waited for, not measured again.
TEST(KernelResultLazyFields, ThreadsSharingAResultFillAndMeasureOnce) {
    std::atomic<int> loads = 0;
    std::atomic<int> measures = 0;
    KernelResult result(KernelResult::Parts{
        .accountSeries = {},
        .accountStates = {},
        .diagnostics = {},
        .disposals = {},
        .facts = {},
        .issues = {},
        .scopeSeries = {},
        .accountSnapshotsLoader = [&]() -> std::optional<AccountSnapshotMap> {
            ++loads;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            AccountSnapshotMap loaded;
            loaded.put("a1", {});
            return loaded;
        },
    });
    const auto measure = [&] {
        ++measures;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto measured = std::make_shared<PerformanceResult>();
        measured->currency = "USD";
        return std::shared_ptr<const PerformanceResult>(std::move(measured));
    };
    std::vector<const AccountSnapshotMap*> maps(8);
    std::vector<const CompiledLedger*> ledgers(8);
    std::vector<std::shared_ptr<const PerformanceResult>> measured(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            maps[i] = &result.accountSnapshots();
            ledgers[i] = &result.ledger();
            measured[i] = result.memoized("@scope||0|0|full", measure);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(measures, 1);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(maps[i], maps[0]);
        EXPECT_EQ(ledgers[i], ledgers[0]);
        ASSERT_TRUE(measured[i]);
        EXPECT_EQ(measured[i], measured[0]);
    }
    EXPECT_EQ(maps[0]->size(), 1u);
    EXPECT_EQ(result.memoized("@scope||0|0|full"), measured[0]);
}

}  // namespace
}  // namespace qv
