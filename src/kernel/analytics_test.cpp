/*
 * Runs the real kernel on a small hand-made portfolio and compares the report figures with amounts
 * worked out by hand. The fixture's constructor fills one shared request through small helpers for
 * accounts, assets, activities and quotes. A test may then cut that request down before it calls
 * the kernel, and hands the result to the report builders. GoogleTest builds a fresh fixture for
 * each test, so such cuts do not reach other tests. Changing one activity, quote or rate in the
 * constructor moves expected figures in several tests at once.
 */
#include "kernel/analytics.h"

#include <gtest/gtest.h>

#include "core/text/number_text.h"
#include "kernel/aggregate.h"
#include "kernel/portfolio_kernel.h"
#include "support/kernel_activity.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

namespace qv {


namespace {

using test_values::d;

// Base USD. A USD account with a stock and a house (an alternative holding), a EUR account with a
// stock, a card in debt and a card in credit; income in both currencies over two calendar years.
class Analytics : public ::testing::Test {
protected:
    // Members are initialised before the constructor body runs, so the zone is already pinned when
    // the body makes its local date-times for quotes and rates. Without it those times would
    // depend on the machine's own zone.
    testing::ScopedTimeZone pin{"UTC"};

    // Two exchange rates and two quote dates per stock make the choice of day visible: income of
    // December 2023 converts at 1.1, that of March 2024 at 1.2.
    Analytics() {
        auto& in = request.input;
        in.policy = KernelPolicy{"USD", LocalDate::fromYmd(2024, 3, 31), "UTC"};
        account("us", "USD");
        account("eu", "EUR");
        account("card", "USD", KernelAccountKind::creditCard);
        account("card2", "USD", KernelAccountKind::creditCard);
        // The reference points into the assets vector, and the next call to asset() may move its
        // elements, so the risk category is set before SAP is added.
        KernelAsset& aapl = asset("AAPL", "USD", "Equity", " Tech ", "US");
        aapl.riskCategory = "high";
        asset("SAP", "EUR", "Equity", "Tech", "DE");
        KernelAsset& house = asset("HOUSE", "USD", "RealEstate", "", "");
        house.isAlternative = true;
        house.kind = "property";

        // This deposit has to stay the first activity: two tests keep just the first element and
        // count on it being 5000 USD.
        add("us", "DEPOSIT", 2024, 1, 2, "5000");
        add("us", "BUY", 2024, 1, 3, "1000", "AAPL", "10", "100");
        add("us", "BUY", 2024, 1, 3, "1000", "HOUSE", "1", "1000");
        add("us", "DIVIDEND", 2024, 2, 15, "20", "AAPL");
        add("eu", "DEPOSIT", 2023, 12, 1, "2000", nullptr, nullptr, nullptr, "EUR");
        add("eu", "INTEREST", 2023, 12, 15, "5", nullptr, nullptr, nullptr, "EUR");
        add("eu", "BUY", 2024, 1, 3, "1000", "SAP", "10", "100", "EUR");
        add("eu", "DIVIDEND", 2024, 3, 10, "10", "SAP", nullptr, nullptr, "EUR");
        // A withdrawal from an empty card leaves it 300 in debt, and the deposit on the second
        // card leaves it 50 in credit, so both signs of a card balance are covered.
        add("card", "WITHDRAWAL", 2024, 1, 5, "300");
        add("card2", "DEPOSIT", 2024, 1, 5, "50");
        quote("AAPL", 2024, 1, 3, "100", "USD");
        quote("AAPL", 2024, 3, 29, "120", "USD");
        quote("SAP", 2024, 1, 3, "100", "EUR");
        quote("SAP", 2024, 3, 29, "110", "EUR");
        quote("HOUSE", 2024, 3, 1, "1500", "USD");
        in.fxRates.push_back(KernelFxRate{"EUR", "USD", DateTime::local(2023, 12, 1), d("1.1"), "ecb"});
        in.fxRates.push_back(KernelFxRate{"EUR", "USD", DateTime::local(2024, 3, 1), d("1.2"), "ecb"});
    }
    void account(const char* id, const char* currency, KernelAccountKind kind = KernelAccountKind::securities) {
        KernelAccount a;
        a.id = id;
        a.name = id;
        a.currency = currency;
        a.kind = kind;
        request.input.accounts.push_back(a);
    }
    // The caller gets the stored element, not the local one, so further fields can be set after
    // the call. The reference holds until the next asset is added.
    KernelAsset& asset(const char* id, const char* currency, const char* cls, const char* sector, const char* country) {
        KernelAsset s;
        s.id = id;
        s.symbol = id;
        s.name = id;
        s.quoteCurrency = currency;
        s.kind = "equity";
        s.assetClass = cls;
        s.sector = sector;
        s.country = country;
        request.input.assets.push_back(s);
        return request.input.assets.back();
    }
    // Null for asset, quantity or price leaves that field unset, which is how cash activities are
    // written. The id ends in the number of activities so far, so two activities alike in account
    // and type still get different ids.
    void add(const char* account, const char* type, int y, int m, int dd, const char* amount,
             const char* asset = nullptr, const char* qty = nullptr, const char* price = nullptr,
             const char* currency = "USD") {
        KernelActivity a =
            testing::postedActivity(std::string(account) + "-" + type + "-" + intText(request.input.activities.size()),
                                    account, type, y, m, dd, currency);
        a.amount = d(amount);
        if (asset) a.assetId = asset;
        if (qty) a.quantity = d(qty);
        if (price) a.unitPrice = d(price);
        request.input.activities.push_back(a);
    }
    void quote(const char* asset, int y, int m, int dd, const char* close, const char* currency) {
        request.input.quotes.push_back(KernelQuote{asset, DateTime::local(y, m, dd), d(close), currency, "yahoo", {}});
    }
    // Reads the request as it is at the time of the call, so a test must change it first. Both
    // callbacks do nothing.
    KernelResult compute() {
        return PortfolioKernel::compute(
            request, [](const std::string&) {}, [](const KernelProgress&) {});
    }
    // Turning slices into text lets one comparison check labels, order, values and weights
    // together, and a failure prints all of them in readable form.
    static std::vector<std::string> describe(const InsertionOrderedMap<AllocationSlice>& dimension) {
        std::vector<std::string> out;
        for (const auto& [label, slice] : dimension) {
            out.push_back(label + "=" + slice.value.toString() + "@" + slice.weight.toString());
        }
        return out;
    }
    KernelRunRequest request;
};

TEST_F(Analytics, AllocationBySixDimensions) {
    const KernelResult result = compute();
    const AllocationReport report = buildAllocation(result, buildPortfolioSummary(result));
    // Total 8258: stocks 1200 + 1320 (110 EUR × 10 at 1.2), cash 3020 + 1218, the house 1500.
    using V = std::vector<std::string>;
    EXPECT_EQ(describe(report.byClass),
              (V{"Equity=2520@0.30515863", "cash=4238@0.51319932", "alternative=1500@0.18164204"}));
    // " Tech " and "Tech" land in one slice, 1200 + 1320 = 2520. Cash and the house have no
    // sector, so 4238 + 1500 = 5738 fall under unknown.
    EXPECT_EQ(describe(report.bySector), (V{"Tech=2520@0.30515863", "unknown=5738@0.69484136"}));
    EXPECT_EQ(describe(report.byCountry), (V{"DE=1320@0.15984499", "US=1200@0.14531363", "unknown=5738@0.69484136"}));
    EXPECT_EQ(describe(report.byType),
              (V{"equity=2520@0.30515863", "cash=4238@0.51319932", "property=1500@0.18164204"}));
    // SAP and the house carry no risk category: 1320 + 1500 = 2820.
    EXPECT_EQ(describe(report.byRisk), (V{"unknown=2820@0.34148704", "high=1200@0.14531363", "cash=4238@0.51319932"}));
    EXPECT_EQ(describe(report.byCustom), (V{"unknown=4020@0.48680067", "cash=4238@0.51319932"}));
}

TEST_F(Analytics, OnlyCashIsOneSliceOfWeightOne) {
    request.input.activities.resize(1);  // the USD deposit alone
    const KernelResult result = compute();
    const AllocationReport report = buildAllocation(result, buildPortfolioSummary(result));
    using V = std::vector<std::string>;
    EXPECT_EQ(describe(report.byClass), (V{"cash=5000@1"}));
    EXPECT_EQ(describe(report.bySector), (V{"unknown=5000@1"}));
}

TEST_F(Analytics, NetWorthCountsACardInCreditAsAnAsset) {
    const KernelResult result = compute();
    const NetWorthBreakdown now = buildNetWorth(result);
    // us 3020 + 1200 + the house 1500; eu 2538; card −300; card2 +50.
    EXPECT_EQ(now.assets, d("8308"));
    // Assets and liabilities are split by the sign of the balance, so the 50 in credit is inside
    // 8308 and not taken off the 300. The line of card2 still has its liability flag set, since
    // that follows the kind of account.
    EXPECT_EQ(now.liabilities, d("300"));
    EXPECT_EQ(now.netWorth(), d("8008"));
    EXPECT_EQ(
        now.lines,
        (std::vector<NetWorthLine>{
            {"us", d("5720"), false}, {"eu", d("2538"), false}, {"card", d("-300"), true}, {"card2", d("50"), true}}));
    const NetWorthBreakdown cards = buildNetWorth(result, std::set<std::string>{"card", "card2"});
    EXPECT_EQ(cards.assets, d("50"));
    EXPECT_EQ(cards.liabilities, d("300"));

    const NetWorthHistory history = buildNetWorthHistory(result);
    EXPECT_EQ(history.currency, "USD");
    ASSERT_FALSE(history.points.empty());
    const NetWorthHistoryPoint& last = history.points.back();
    EXPECT_EQ(last.date, LocalDate::fromYmd(2024, 3, 31));
    EXPECT_EQ(last.portfolioValue, d("6808"));  // the card in credit included, as in the figure now
    EXPECT_EQ(last.alternativeValue, d("1500"));
    EXPECT_EQ(last.liabilities, d("300"));
    // Ties the two builders together: the last day of the history, 6808 + 1500 - 300, must give
    // the same 8008 as the breakdown.
    EXPECT_EQ(last.netWorth(), now.netWorth());
    // Before the house's first quote it is worth nothing; accounts carry their values forward.
    const NetWorthHistory february =
        buildNetWorthHistory(result, LocalDate::fromYmd(2024, 2, 1), LocalDate::fromYmd(2024, 2, 29));
    // Both ends of the range count, and February 2024 has 29 days.
    ASSERT_EQ(february.points.size(), 29u);
    EXPECT_EQ(february.points.front().alternativeValue, d("0"));
    EXPECT_EQ(february.points.front().liabilities, d("300"));
}

TEST_F(Analytics, DailyPnlTakesOutFlows) {
    const KernelResult result = compute();
    const auto all = buildDailyPnl(result, std::nullopt, std::nullopt);
    // A day's result needs the day before it, so the first point of the series yields none.
    ASSERT_EQ(all.size(), result.scopeSeries().points.size() - 1);
    EXPECT_EQ(all.front().date, result.scopeSeries().points[1].date);
    // Asks for a single day. A missing amount and a wrong number of points both read "none", so
    // neither can pass for a result of zero.
    auto on = [&](int m, int dd) {
        const auto points = buildDailyPnl(result, LocalDate::fromYmd(2024, m, dd), LocalDate::fromYmd(2024, m, dd));
        return points.size() == 1 && points[0].amount ? points[0].amount->toString() : std::string("none");
    };
    EXPECT_EQ(on(1, 2), "0");     // a deposit of 5000 and no price change
    EXPECT_EQ(on(2, 15), "20");   // a dividend is profit, not a flow
    EXPECT_EQ(on(3, 29), "320");  // AAPL +200, SAP +100 EUR at 1.2
}

TEST_F(Analytics, IncomeInTwoCurrenciesOverTwoYears) {
    const KernelResult result = compute();
    const IncomeSummary income = buildIncomeSummary(result);
    // 20 USD, 10 EUR at 1.2, 5 EUR at 1.1.
    EXPECT_EQ(income.total, d("37.5"));
    EXPECT_EQ(income.yearToDate, d("32"));
    EXPECT_EQ(income.lastYear, d("5.5"));
    EXPECT_EQ(income.twoYearsAgo, d("0"));
    EXPECT_EQ(income.dividends, d("32"));
    // 37.5 / 4: January has no income but still counts as a month.
    EXPECT_EQ(income.monthlyAverage, d("9.375"));  // December to March: 4 months
    EXPECT_EQ(income.byMonth, (std::map<std::int64_t, Decimal>{
                                  {2023 * 12 + 12, d("5.5")}, {2024 * 12 + 2, d("20")}, {2024 * 12 + 3, d("12")}}));
    EXPECT_EQ(income.byCurrency, (std::map<std::string, Decimal>{{"EUR", d("15")}, {"USD", d("20")}}));
    ASSERT_TRUE(income.yoyGrowth);
    // 32 / 5.5 - 1, this year's income to date against the whole of last year.
    EXPECT_DOUBLE_EQ(*income.yoyGrowth, 4.818181818181);

    request.input.activities.resize(1);
    const IncomeSummary none = buildIncomeSummary(compute());
    EXPECT_EQ(none.total, d("0"));
    EXPECT_EQ(none.monthlyAverage, d("0"));
    // With no income last year there is nothing to divide by, so growth is absent and not zero.
    EXPECT_FALSE(none.yoyGrowth);
}

}  // namespace
}  // namespace qv
