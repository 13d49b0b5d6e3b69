/*
 * These tests pin the monthly flow widget's path from raw props to displayed labels. Settings come
 * first: which props are accepted, how they are written back, and when two requests count as equal
 * keys. Next come the month's trade sum and the metrics that set it beside net worth, and last the
 * ratio, label and tier. Trades and rates are built in memory by two small helpers, and the tests
 * that depend on dates set a time zone before creating any local time.
 */
#include "features/dashboard/pnl/monthly_flow_models.h"

#include "core/database/tables/activity_records.h"
#include "kernel/portfolio_kernel.h"
#include "support/dashboard_json_text.h"
#include "support/pnl_result_builder.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace qv {
namespace {

using Chart = MonthlyFlowChart;

using testing::jsonOf;

// Builds one trade record, posted unless told otherwise. The id joins account, type and time, so
// two trades that agree on all three would share an id.
ActivityRecord flowTrade(const char* account, const char* type, const DateTime& at, const char* amount,
                         const char* currency, const char* quantity = nullptr, const char* price = nullptr,
                         const char* status = "posted") {
    ActivityRecord r;
    r.id = std::string(account) + type + at.toIso8601String();
    r.accountId = account;
    r.type = type;
    r.status = status;
    r.activityDate = at;
    // A null text leaves the field as the record has it by default, which is a different case from
    // "0". The sum test uses both: an amount of "0" with a price, and no amount at all without
    // one.
    if (amount) r.amount = Decimal(amount);
    if (quantity) r.quantity = Decimal(quantity);
    if (price) r.unitPrice = Decimal(price);
    r.currency = currency;
    return r;
}

// Rates by "FROM/TO": one value for every day.
PnlRateLookup flowRates(std::map<std::string, const char*> rates, std::vector<std::string>* asked = nullptr) {
    // The map is copied into the lookup, so it can outlive the caller's map. The asked list is
    // held by pointer and must stay alive as long as the lookup is called.
    return [rates, asked](std::string_view from, std::string_view to, const DateTime&) -> std::optional<Decimal> {
        const std::string key = std::string(from) + "/" + std::string(to);
        // The pair is noted before the search, so requests that find no rate are recorded too.
        if (asked) asked->push_back(key);
        const auto it = rates.find(key);
        if (it == rates.end()) return std::nullopt;
        return Decimal(it->second);
    };
}

// Each row changes one or two props, and whatever it leaves out must come back as the default.
TEST(MonthlyFlowConfigTest, ReadsEachKeyByItsRule) {
    const std::vector<Chart> both{Chart::netWorth, Chart::limit};
    // Chart names are trimmed but matched by case: " net_worth " counts and "NET_WORTH" does not.
    // Unknown names and repeats drop out, and a list left with nothing usable gives both charts. A
    // limit may be text with thousands separators, but zero, negatives, booleans and other text
    // fall back to 250000. Only a real boolean false hides the title. limitCurrency is read only
    // when displayCurrency is not there at all: a displayCurrency of null still wins and leaves
    // the currency unset.
    const struct {
        const char* props;
        std::vector<Chart> charts;
        const char* limit;
        std::optional<std::string> currency;
        bool showTitle;
    } cases[] = {
        {"{}", both, "250000", std::nullopt, true},
        {R"({"charts":["limit","oops","limit"]})", {Chart::limit}, "250000", std::nullopt, true},
        {R"({"charts":["NET_WORTH"]})", both, "250000", std::nullopt, true},
        {R"({"charts":[null," net_worth "]})", {Chart::netWorth}, "250000", std::nullopt, true},
        {R"({"charts":"limit","limitAmount":"1,500,000"})", both, "1500000", std::nullopt, true},
        {R"({"limitAmount":0})", both, "250000", std::nullopt, true},
        {R"({"limitAmount":-5})", both, "250000", std::nullopt, true},
        {R"({"limitAmount":"abc"})", both, "250000", std::nullopt, true},
        {R"({"limitAmount":true})", both, "250000", std::nullopt, true},
        {R"({"limitAmount":1234.5,"showTitle":"false"})", both, "1234.5", std::nullopt, true},
        {R"({"limitCurrency":" eur ","showTitle":false})", both, "250000", "EUR", false},
        {R"({"displayCurrency":null,"limitCurrency":"eur"})", both, "250000", std::nullopt, true},
        {R"({"displayCurrency":"gbp","limitCurrency":"eur"})", both, "250000", "GBP", true},
    };
    for (const auto& c : cases) {
        const auto config = MonthlyFlowConfig::fromProps(jsonOf(c.props));
        EXPECT_EQ(config.charts, c.charts) << c.props;
        EXPECT_EQ(config.limitAmount, Decimal(c.limit)) << c.props;
        EXPECT_EQ(config.displayCurrency, c.currency) << c.props;
        EXPECT_EQ(config.showTitle, c.showTitle) << c.props;
    }
    // A default config writes every key, with the limit as a floating-point number and the unset
    // currency as null. That null matters when the props are read again, because it keeps
    // limitCurrency from being consulted.
    EXPECT_EQ(dashboardJsonText(MonthlyFlowConfig{}.toProps()),
              R"({"showTitle":true,"charts":["net_worth","limit"],"limitAmount":250000.0,"displayCurrency":null})");
    // The mode depends on which charts are present, not on their order. An empty list maps to
    // limit.
    EXPECT_EQ(monthlyFlowChartModeFromCharts({Chart::limit, Chart::netWorth}), MonthlyFlowChartMode::both);
    EXPECT_EQ(monthlyFlowChartModeFromCharts({Chart::netWorth}), MonthlyFlowChartMode::netWorth);
    EXPECT_EQ(monthlyFlowChartModeFromCharts({}), MonthlyFlowChartMode::limit);
    EXPECT_EQ(monthlyFlowCharts(MonthlyFlowChartMode::limit), std::vector<Chart>{Chart::limit});
}

// Requests serve as hash keys, so equal ones must also hash alike, even when their limits were
// written with different decimals.
TEST(MonthlyFlowRequestTest, ComparesLimitsAsNumbers) {
    const MonthlyFlowRequest a{std::nullopt, Decimal("250000"), "EUR"};
    const MonthlyFlowRequest b{std::nullopt, Decimal("250000.0"), "EUR"};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<MonthlyFlowRequest>{}(a), std::hash<MonthlyFlowRequest>{}(b));
    // No account list and an empty one are different requests: the first covers all accounts, the
    // second none.
    EXPECT_NE(a, (MonthlyFlowRequest{std::vector<std::string>{}, Decimal(250000), "EUR"}));
    EXPECT_NE(a, (MonthlyFlowRequest{std::nullopt, Decimal(250001), "EUR"}));
    EXPECT_NE(a, (MonthlyFlowRequest{std::nullopt, Decimal(250000), std::nullopt}));
    // Three requests go in, but a and b collapse into one entry, leaving 2.
    const std::unordered_set<MonthlyFlowRequest> members{a, b, {std::nullopt, Decimal(1), "EUR"}};
    EXPECT_EQ(members.size(), 2u);
}

// Checks the month's bounds, which trades count, and how each is converted.
TEST(MonthlyFlowSumTest, SumsTheMonthsTradesInMajorUnits) {
    // Must come before the first local time, since both the trades and the month's bounds are read
    // in this zone.
    testing::ScopedTimeZone zone("Europe/Berlin");
    // March 2026 holds the spring change: the month ends at midnight summer time.
    const MonthlyFlowMonth march = monthlyFlowMonthOf(DateTime::local(2026, 3, 29, 12));
    EXPECT_EQ(march.start, DateTime::local(2026, 3, 1));
    EXPECT_EQ(march.nextStart, DateTime::local(2026, 4, 1));
    // December has to roll over into January of the next year.
    EXPECT_EQ(monthlyFlowMonthOf(DateTime::local(2026, 12, 5)).nextStart, DateTime::local(2027, 1, 1));
    // The first four trades test the bounds: the opening moment counts, the last second of 31
    // March counts with its -200 taken as 200, and 1 April and 28 February stay out. An amount of
    // 0 falls back to 10 × 12.5 = 125. The pending trade, the dividend, the capitalised "Buy" and
    // the trade with neither amount nor price add nothing. Keep the pence trade at index 5,
    // because the last check picks it by position.
    const std::vector<ActivityRecord> activities{
        flowTrade("a", "buy", DateTime::local(2026, 3, 1), "1000", "GBP"),
        flowTrade("a", "sell", DateTime::local(2026, 3, 31, 23, 59, 59), "-200", "GBP"),
        flowTrade("a", "buy", DateTime::local(2026, 4, 1), "7", "GBP"),
        flowTrade("a", "buy", DateTime::local(2026, 2, 28, 23, 59, 59), "7", "GBP"),
        flowTrade("a", "buy", DateTime::local(2026, 3, 29, 3), "0", "GBP", "10", "12.5"),
        flowTrade("a", "buy", DateTime::local(2026, 3, 10), "5000", "GBp"),
        flowTrade("a", "sell", DateTime::local(2026, 3, 11), "100", "USD"),
        flowTrade("a", "buy", DateTime::local(2026, 3, 12), "999", "GBP", nullptr, nullptr, "pending"),
        flowTrade("a", "dividend", DateTime::local(2026, 3, 12), "999", "GBP"),
        flowTrade("a", "Buy", DateTime::local(2026, 3, 12), "999", "GBP"),
        flowTrade("a", "buy", DateTime::local(2026, 3, 13), nullptr, "GBP", "10", nullptr),
        flowTrade("b", "buy", DateTime::local(2026, 3, 14), "300", "JPY"),
        flowTrade("b", "sell", DateTime::local(2026, 3, 15), "400", "JPY"),
        flowTrade("b", "buy", DateTime::local(2026, 3, 16), "40", "GBP"),
    };
    // There is no GBP/GBP or USD/USD entry, so trades already in the display currency have to
    // count without a rate from this table.
    const auto rates = flowRates({{"USD/GBP", "0.8"}, {"GBP/USD", "1.25"}});
    // JPY is reported only when account b is in scope, so trades outside the scope must not add to
    // the unconverted set. In dollars, the pound trades and the pence trade make 1375 pounds, ×
    // 1.25 = 1718.75, plus the 100 already in dollars = 1818.75.
    const struct {
        const char* name;
        std::optional<std::set<std::string>> scope;
        const char* display;
        const char* total;
        std::set<std::string> unconverted;
    } cases[] = {
        // 1000 + 200 + 125 + 50 (5000 pence) + 80 (100 USD) + 40; the yen trades have no rate.
        {"in pounds", std::nullopt, "GBP", "1495", {"JPY"}},
        {"one account", std::set<std::string>{"a"}, "GBP", "1455", {}},
        // The pence trade is 50 pounds, then 62.5 dollars; the pound trades ×1.25.
        {"in dollars", std::set<std::string>{"a"}, "usd", "1818.75", {}},
        {"no accounts", std::set<std::string>{}, "GBP", "0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sum = calculateMonthlyFlow(c.scope, activities, rates, march.start, march.nextStart, c.display);
        EXPECT_EQ(sum.total, Decimal(c.total));
        EXPECT_EQ(sum.unconvertedCurrencies, c.unconverted);
    }
    // A pence trade must ask for the pound's rate, exactly once, with no second try through
    // another pair when none is found.
    std::vector<std::string> asked;
    calculateMonthlyFlow(std::nullopt, {activities[5]}, flowRates({}, &asked), march.start, march.nextStart, "EUR");
    EXPECT_EQ(asked, std::vector<std::string>{"GBP/EUR"});
}

// Two accounts worth 900 and 100 and a single trade of 500 USD make each expected figure easy to
// trace.
TEST(MonthlyFlowMetricsTest, CountsNetWorthAndRatios) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    const KernelResult result = testing::PnlResultBuilder(LocalDate::fromYmd(2026, 3, 30))
                                    .account("a")
                                    .account("b")
                                    .valuation("a", LocalDate::fromYmd(2026, 3, 30), "900", "900")
                                    .valuation("b", LocalDate::fromYmd(2026, 3, 30), "100", "100")
                                    .build();
    const std::vector<ActivityRecord> activities{flowTrade("a", "buy", DateTime::local(2026, 3, 2), "500", "USD")};
    const auto rates = flowRates({{"USD/EUR", "0.5"}});
    const DateTime now = DateTime::local(2026, 3, 30, 10);
    // Without an account list both accounts count, 900 + 100 = 1000, and without a requested
    // currency the figures come out in USD.
    const auto all = buildMonthlyFlowMetrics({std::nullopt, Decimal(2000), std::nullopt}, result, activities, rates, now);
    EXPECT_EQ(all.accountCount, 2);
    EXPECT_EQ(all.displayCurrency, "USD");
    EXPECT_EQ(all.flowAmount, Decimal(500));
    EXPECT_EQ(all.netWorth, Decimal(1000));
    EXPECT_FALSE(all.netWorthFxMissing);
    EXPECT_EQ(all.limitAmount, Decimal(2000));
    // The unknown account "gone" is not counted. At 0.5 the trade becomes 250 and account a's 900
    // becomes 450.
    const auto euros =
        buildMonthlyFlowMetrics({std::vector<std::string>{"a", "gone"}, Decimal(1), "eur"}, result, activities, rates, now);
    EXPECT_EQ(euros.accountCount, 1);
    EXPECT_EQ(euros.flowAmount, Decimal(250));
    EXPECT_EQ(euros.netWorth, Decimal(450));
    // With no accounts in scope the amounts are zero, yet the missing yen rate is still flagged.
    const auto yen = buildMonthlyFlowMetrics({std::vector<std::string>{}, Decimal(1), "JPY"}, result, activities, rates, now);
    EXPECT_EQ(yen.accountCount, 0);
    EXPECT_EQ(yen.flowAmount, Decimal(0));
    EXPECT_TRUE(yen.netWorthFxMissing);
    EXPECT_EQ(yen.netWorth, Decimal(0));

    // 389 ÷ 1000.29 is about 0.3889 and shows as 39%. Ratios above one are not capped: 1.354 shows
    // as 135%. A zero, negative or absent reference gives no ratio and the label "--".
    const struct {
        const char* value;
        const char* reference;
        std::optional<double> ratio;
        const char* label;
    } ratios[] = {
        {"389", "1000.29", 389 / 1000.29, "39%"}, {"1354", "1000", 1.354, "135%"}, {"1", "2", 0.5, "50%"},
        {"5", "0", std::nullopt, "--"},          {"5", "-3", std::nullopt, "--"}, {"5", nullptr, std::nullopt, "--"},
    };
    for (const auto& r : ratios) {
        const auto reference = r.reference ? std::optional<Decimal>(Decimal(r.reference)) : std::nullopt;
        const auto ratio = monthlyFlowRatio(Decimal(r.value), reference);
        // Presence is compared first, so that the values are read only when both sides have one.
        EXPECT_EQ(ratio.has_value(), r.ratio.has_value()) << r.value;
        if (ratio && r.ratio) {
            EXPECT_DOUBLE_EQ(*ratio, *r.ratio);
        }
        EXPECT_EQ(monthlyFlowPercentLabel(ratio), r.label);
    }
    // Each threshold belongs to the higher tier: 0.5 is already a warning and 0.8 already danger.
    EXPECT_EQ(monthlyFlowTier(0.4999), MonthlyFlowTier::safe);
    EXPECT_EQ(monthlyFlowTier(0.5), MonthlyFlowTier::warning);
    EXPECT_EQ(monthlyFlowTier(0.8), MonthlyFlowTier::danger);
    EXPECT_EQ(monthlyFlowTier(1.35), MonthlyFlowTier::danger);
}

}  // namespace
}  // namespace qv
