/*
 * Checks how the widget's settings are read from JSON and which figures one kernel run yields. The
 * config tests pass literal props through fromProps and compare the selections, or the JSON that
 * toProps writes back. The metrics tests share a fixture that runs one ledger of four accounts,
 * then call buildDataOverviewMetrics with different requests on that result, taking rates from a
 * stub lookup.
 */
#include "features/dashboard/holdings_data/data_overview_models.h"

#include "features/dashboard/domain/dashboard_widget_default_props.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/domain/account_historical_pnl.h"
#include "support/kernel_ledger.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using OverviewMetric = DataOverviewMetric;

// Joins the selections into one string, so order, count and display are compared together. The
// parse result is dereferenced unchecked, so props must be valid JSON.
std::string overviewSelectionsText(const char* props) {
    const auto config = DataOverviewConfig::fromProps(*parseDashboardJson(props));
    std::string out;
    for (const auto& s : config.selections)
        out += std::string(out.empty() ? "" : ",") + std::string(storageName(s.metric)) + "/" +
               std::string(storageName(s.display));
    return out;
}

TEST(DataOverviewConfigTest, ReadsSelectionsAndTheOlderLayout) {
    // The cases cover duplicates dropped and the list cut at two (cash, cash, income, net_worth
    // gives cash, income), an empty or non-array "selections" falling back to "metrics", and
    // unknown ids skipped. When nothing usable is left, as with netWorth in place of net_worth,
    // the defaults return. A display that disagrees with its metric is replaced, so total_gain
    // asked as percent reads as amount.
    const struct {
        const char* props;
        const char* selections;
    } cases[] = {
        {"{}", "net_worth/amount,cash/amount"},
        {R"({"selections":[{"id":"cash","display":"amount"},{"id":"cash","display":"amount"},{"id":"income"},
            {"id":"net_worth"}]})",
         "cash/amount,income/amount"},
        {R"({"selections":[],"metrics":["net_worth",{"metric":"month_twr"}]})", "net_worth/amount,month_twr/percent"},
        {R"({"selections":[{"id":"cash"}],"metrics":["income"]})", "cash/amount"},
        {R"({"selections":["netWorth"]})", "net_worth/amount,cash/amount"},
        {R"({"selections":[{"id":"total_gain","display":"percent"},{"id":null,"metric":" month_twr "}]})",
         "total_gain/amount,month_twr/percent"},
        {R"({"selections":"cash","metrics":[7,{"id":"bogus"},"contributed_return"],"percentMetrics":"x"})",
         "contributed_return/percent"},
        {R"({"selections":[{"id":"holding_gain_pct","display":"amount"}]})", "holding_gain_pct/percent"},
    };
    for (const auto& c : cases) EXPECT_EQ(overviewSelectionsText(c.props), c.selections) << c.props;

    // Wrongly typed flags fall back to their defaults instead of being coerced: the text "no"
    // leaves showTitle true, and the text "true" leaves includeHistoricalPnl false.
    const auto legacy = DataOverviewConfig::fromProps(*parseDashboardJson(
        R"({"showTitle":"no","displayCurrency":" eur ","includeHistoricalPnl":"true","metrics":["cash"]})"));
    EXPECT_TRUE(legacy.showTitle);
    EXPECT_EQ(legacy.displayCurrency, "EUR");
    EXPECT_FALSE(legacy.includeHistoricalPnl);
    EXPECT_EQ(dashboardJsonText(legacy.toProps()),
              R"({"showTitle":true,"selections":[{"id":"cash","display":"amount"}],"displayCurrency":"EUR",)"
              R"("includeHistoricalPnl":false})");
    // The default props come from a separate function, so this fails if they and the config's
    // member defaults drift apart.
    EXPECT_EQ(DataOverviewConfig::fromProps(defaultDataOverviewProps()), DataOverviewConfig{});
    EXPECT_EQ(dashboardJsonText(DataOverviewConfig{}.toProps()),
              R"({"showTitle":true,"selections":[{"id":"net_worth","display":"amount"},)"
              R"({"id":"cash","display":"amount"}],"displayCurrency":null,"includeHistoricalPnl":false})");
}

TEST(DataOverviewConfigTest, CatalogueAndDataSource) {
    ASSERT_EQ(dataOverviewMetrics().size(), 19u);
    int percent = 0, extra = 0;
    for (const auto m : dataOverviewMetrics()) {
        const DashboardJson id = std::string(storageName(m));
        EXPECT_EQ(dataOverviewMetricTryParse(&id), m);
        percent += dataOverviewSupportsAmount(m) ? 0 : 1;
        extra += dataOverviewIsExtraMetric(m) ? 1 : 0;
    }
    EXPECT_EQ(percent, 4);
    EXPECT_EQ(extra, 5);
    EXPECT_TRUE(dataOverviewIsExtraMetric(OverviewMetric::realizedPlusUnrealized));

    // Ids are trimmed, blanks and null dropped, duplicates merged and the rest sorted, so the
    // listed order does not matter.
    const auto scope = resolveDataOverviewDataSource(
        *parseDashboardJson(R"({"kind":"accounts","accountIds":[" b ","a","",null,"a"]})"));
    EXPECT_FALSE(scope.all);
    EXPECT_EQ(scope.accountIds, (std::vector<std::string>{"a", "b"}));
    // An unknown kind or a plain text value widens to all accounts, but an empty accountIds list
    // without a kind stays a scope of none.
    EXPECT_TRUE(resolveDataOverviewDataSource(*parseDashboardJson(R"({"kind":"holdings","accountIds":["a"]})")).all);
    EXPECT_TRUE(resolveDataOverviewDataSource(DashboardJson("{not json")).all);
    const auto none = resolveDataOverviewDataSource(*parseDashboardJson(R"({"accountIds":[]})"));
    EXPECT_FALSE(none.all);
    EXPECT_TRUE(none.accountIds.empty());
}

class DataOverviewMetricsTest : public ::testing::Test {
protected:
    DataOverviewMetricsTest() {
        // For b the expected 600 is (500 - 200) EUR at 2. The card and old entries of 1000 would
        // show up in the total if either account were wrongly included.
        historical["b"] = AccountHistoricalPnl{Decimal(500), Decimal(200)};
        historical["card"] = AccountHistoricalPnl{Decimal(1000), std::nullopt};
        historical["old"] = AccountHistoricalPnl{Decimal(1000), std::nullopt};
    }

    static KernelResult overviewLedger() {
        const auto d = [](int month, int day) { return LocalDate::fromYmd(2026, month, day); };
        testing::KernelLedger l(d(3, 31));
        l.account("a").account("b", "EUR").account("card").account("old").asset("X");
        for (auto& account : l.request.input.accounts) {
            if (account.id == "card") account.kind = KernelAccountKind::creditCard;
            if (account.id == "old") account.isArchived = true;
        }
        // Account a keeps 5 of 10 X. The sale realizes 5 * (115 - 100) = 75; the rest cost 500 and
        // are worth 5 * 120 = 600, so 100 is unrealized.
        l.activity("da", "a", "deposit", d(2, 2), "10000");
        l.activity("b1", "a", "buy", d(2, 3), "1000", "X", "10", "100");
        l.activity("s1", "a", "sell", d(3, 10), "575", "X", "5", "115");
        l.activity("db", "b", "deposit", d(2, 2), "1000", "", "", "", "EUR");
        l.activity("dc", "card", "deposit", d(2, 2), "50");
        l.activity("do", "old", "deposit", d(2, 2), "70");
        l.quote("X", d(2, 3), "100").quote("X", d(2, 27), "110").quote("X", d(3, 31), "120");
        l.rate("EUR", "USD", d(2, 1), "2");
        return l.run();
    }

    // Knows the two EUR/USD directions and nothing else, not even USD to USD, so the display rate
    // of 1 expected for "usd" must come from the builder itself.
    static std::optional<Decimal> overviewRate(std::string_view from, std::string_view to, const DateTime&) {
        if (from == "EUR" && to == "USD") return Decimal(2);
        if (from == "USD" && to == "EUR") return Decimal("0.5");
        return std::nullopt;
    }

    // Members initialize in declaration order, so the zone must stay above result for the ledger
    // to run in UTC.
    testing::ScopedTimeZone zone{"UTC"};
    KernelResult result = overviewLedger();
    DataOverviewHistoricalPnl historical;
};

TEST_F(DataOverviewMetricsTest, FiguresOfTheScope) {
    const auto m = buildDataOverviewMetrics(overviewRate, historical, {std::nullopt, "usd", false}, result);
    EXPECT_EQ(m.displayRate, Decimal(1));
    EXPECT_EQ(m.selectedAccountCount, 3);  // credit cards are eligible
    EXPECT_EQ(m.availableAccountCount, 3);
    // a 10000 + b 1000 EUR at 2; the card's payment is no contribution.
    EXPECT_EQ(m.netContributions, Decimal(12000));
    EXPECT_EQ(m.historicalPnl, Decimal(600)) << "the card's recorded P&L is left out";
    EXPECT_EQ(m.marketValue, Decimal(600));
    EXPECT_EQ(m.realizedGain, Decimal(75));
    EXPECT_EQ(m.unrealizedGain, Decimal(100));
    EXPECT_EQ(m.totalGain, Decimal(175));
    EXPECT_EQ(m.netWorth, m.totalAssets - m.totalLiabilities);
    ASSERT_TRUE(m.monthRealizedGain);
    // The sale on 10 March falls in the month of the ledger's last day, 31 March, so the month
    // holds the whole realized gain.
    EXPECT_EQ(*m.monthRealizedGain, Decimal(75));
    EXPECT_TRUE(m.monthPnl);
    EXPECT_TRUE(m.monthTwr);
    EXPECT_TRUE(m.cumulativeTwr);
}

TEST_F(DataOverviewMetricsTest, FoldsHistoricalPnlOnlyWhenAsked) {
    const auto off = buildDataOverviewMetrics(overviewRate, historical, {std::nullopt, std::nullopt, false}, result);
    const auto on = buildDataOverviewMetrics(overviewRate, historical, {std::nullopt, std::nullopt, true}, result);
    EXPECT_EQ(off.historicalPnl, Decimal(600));
    EXPECT_EQ(on.historicalPnl, Decimal(600));
    // Folding moves the 600 from contributions to gains: contributions go from 12000 to 11400 and
    // realized gain from 75 to 675.
    EXPECT_EQ(off.netContributions - on.netContributions, Decimal(600));
    EXPECT_EQ(on.realizedGain - off.realizedGain, Decimal(600));
    EXPECT_EQ(on.totalGain - off.totalGain, Decimal(600));

    // Without a rate for one account's currency the whole historical P&L is unknown and nothing is folded.
    const PnlRateLookup noRates = [](std::string_view, std::string_view, const DateTime&) {
        return std::optional<Decimal>();
    };
    const auto unknown = buildDataOverviewMetrics(noRates, historical, {std::nullopt, "EUR", true}, result);
    EXPECT_FALSE(unknown.historicalPnl);
    EXPECT_FALSE(unknown.displayRate);
    EXPECT_EQ(unknown.netContributions, off.netContributions);
    EXPECT_EQ(unknown.realizedGain, off.realizedGain);
}

TEST_F(DataOverviewMetricsTest, ScopesCountEligibleAccounts) {
    // An empty id list selects no account, while an absent one selects the eligible ones. The
    // available count and the display rate do not depend on the selection.
    const auto none = buildDataOverviewMetrics(overviewRate, historical, {std::vector<std::string>{}, "EUR", false},
                                               result);
    EXPECT_EQ(none.selectedAccountCount, 0);
    EXPECT_EQ(none.availableAccountCount, 3);
    EXPECT_EQ(none.displayRate, Decimal("0.5"));
    EXPECT_EQ(none.netContributions, Decimal(0));

    // Archived and unknown ids are passed over without an error, and the historical P&L of the
    // resulting empty scope is a known zero, not absent.
    const auto archived = buildDataOverviewMetrics(overviewRate, historical,
                                                   {std::vector<std::string>{"old", "ghost"}, std::nullopt, true}, result);
    EXPECT_EQ(archived.selectedAccountCount, 0);
    EXPECT_EQ(archived.historicalPnl, Decimal(0));

    // A repeated id counts once. The card counts as selected, yet neither its payment of 50 nor
    // its recorded 1000 reaches these figures.
    const auto card = buildDataOverviewMetrics(overviewRate, historical,
                                               {std::vector<std::string>{"card", "card"}, std::nullopt, true}, result);
    EXPECT_EQ(card.selectedAccountCount, 1);
    EXPECT_EQ(card.netContributions, Decimal(0));
    EXPECT_EQ(card.historicalPnl, Decimal(0));

    EXPECT_NE(std::hash<DataOverviewRequest>{}({std::nullopt, std::nullopt, false}),
              std::hash<DataOverviewRequest>{}({std::vector<std::string>{}, std::nullopt, false}));
}

}  // namespace
}  // namespace qv
