/*
 * Checks how widget settings are read and written back, how requests compare as keys, and how
 * signed events become chart groups. The grouping test feeds hand-made events straight into the
 * group builder, so its sums and order can be checked without a ledger. The last test runs a small
 * two-account ledger through the kernel and builds metrics from the result, which covers event
 * creation, currency conversion and account selection as well. That test supplies its own rate
 * lookup, separate from the rates recorded in the ledger.
 */
#include "features/dashboard/pnl/cumulative_pnl_models.h"

#include "kernel/portfolio_kernel.h"
#include "portfolio/domain/account_historical_pnl.h"
#include "support/dashboard_json_text.h"
#include "support/kernel_ledger.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qv {
namespace {

using Grouping = CumulativePnlGrouping;
using Kind = CumulativePnlEventKind;

using testing::jsonOf;

// The asset id doubles as the symbol, so an event with a blank name is expected to be labelled
// with its id. The volatility stays absent unless given, which puts the event in the unknown risk
// tier.
CumulativePnlEvent cumulativeEvent(const char* account, const char* asset, const char* name, const char* amount,
                                   Kind kind, std::optional<double> volatility = std::nullopt) {
    return {account, std::string("Acct ") + account, asset, asset, name, Decimal(amount), kind, volatility};
}

TEST(CumulativePnlConfigTest, ReadsAndWritesProps) {
    // Bad input falls back to a default instead of failing. Grouping text is trimmed but
    // case-sensitive, so " risk " is accepted and "Risk" is not. Booleans written as strings are
    // ignored, while a threshold written as "0.1" is read as a number. Thresholds out of ascending
    // order, such as 0.3 before 0.2, are rejected and lowMax returns to 0.15.
    const struct {
        const char* props;
        Grouping grouping;
        bool showTitle;
        bool historical;
        double lowMax;
    } cases[] = {
        {"{}", Grouping::asset, true, false, 0.15},
        {R"({"grouping":" risk "})", Grouping::risk, true, false, 0.15},
        {R"({"grouping":"Risk"})", Grouping::asset, true, false, 0.15},
        {R"({"showTitle":"false","includeHistoricalPnl":"true"})", Grouping::asset, true, false, 0.15},
        {R"({"showTitle":false,"includeHistoricalPnl":true,"grouping":"account"})", Grouping::account, false, true, 0.15},
        {R"({"riskThresholds":{"lowMax":"0.1","mediumMax":0.2,"highMax":0.3}})", Grouping::asset, true, false, 0.1},
        {R"({"riskThresholds":{"lowMax":0.3,"mediumMax":0.2,"highMax":0.3}})", Grouping::asset, true, false, 0.15},
    };
    for (const auto& c : cases) {
        const auto config = CumulativePnlConfig::fromProps(jsonOf(c.props));
        EXPECT_EQ(config.grouping, c.grouping) << c.props;
        EXPECT_EQ(config.showTitle, c.showTitle) << c.props;
        EXPECT_EQ(config.includeHistoricalPnl, c.historical) << c.props;
        EXPECT_DOUBLE_EQ(config.riskThresholds.lowMax, c.lowMax) << c.props;
    }
    // The comparison is on text, so it fixes the key order too, and shows that an absent display
    // currency is written as null rather than left out.
    EXPECT_EQ(dashboardJsonText(CumulativePnlConfig{}.toProps()),
              R"({"showTitle":true,"grouping":"asset","riskThresholds":{"lowMax":0.15,"mediumMax":0.25,"highMax":0.4},)"
              R"("displayCurrency":null,"includeHistoricalPnl":false})");
    CumulativePnlConfig edited;
    edited.grouping = Grouping::risk;
    edited.displayCurrency = "EUR";
    // Keys already present keep their place and missing ones are appended after them. The stale
    // lowMax of 9 is replaced by 0.15, while "x" and "note" are carried through.
    const auto merged = edited.mergeInto(jsonOf(R"({"x":1,"riskThresholds":{"note":"keep","lowMax":9}})"));
    EXPECT_EQ(dashboardJsonText(merged),
              R"({"x":1,"riskThresholds":{"note":"keep","lowMax":0.15,"mediumMax":0.25,"highMax":0.4},)"
              R"("showTitle":true,"grouping":"risk","displayCurrency":"EUR","includeHistoricalPnl":false})");
    // Reading the merged props gives back the same settings despite the extra keys, and equal
    // settings must hash alike to work as keys.
    EXPECT_EQ(CumulativePnlConfig::fromProps(merged), edited);
    EXPECT_EQ(std::hash<CumulativePnlConfig>{}(CumulativePnlConfig::fromProps(merged)),
              std::hash<CumulativePnlConfig>{}(edited));
}

TEST(CumulativePnlRequestTest, ComparesAndHashesByValue) {
    using Ids = std::optional<std::vector<std::string>>;
    const CumulativePnlRequest base{Ids({"a"}), "EUR", Grouping::risk, {}, false};
    CumulativePnlRequest thresholds = base;
    thresholds.riskThresholds.highMax = 0.5;
    // Six entries leave five members: the second spells out the default thresholds and so equals
    // base. An empty account list and an absent one stay distinct, as do a changed historical flag
    // and a changed highMax.
    const std::unordered_set<CumulativePnlRequest> members{
        base,
        {Ids({"a"}), "EUR", Grouping::risk, HoldingRiskThresholds{0.15, 0.25, 0.40}, false},
        {Ids(std::vector<std::string>{}), "EUR", Grouping::risk, {}, false},
        {std::nullopt, "EUR", Grouping::risk, {}, false},
        {Ids({"a"}), "EUR", Grouping::risk, {}, true},
        thresholds,
    };
    EXPECT_EQ(members.size(), 5u);
}

// The groups the widget and its preview draw from a list of events.
TEST(CumulativePnlGroupsTest, GroupsAndSortsEvents) {
    // X has a realized gain and an unrealized loss, which must land in one group without
    // cancelling each other. W has a zero amount and must produce no asset group.
    const CumulativePnlSnapshot snapshot{
        "USD",
        LocalDate::fromYmd(2026, 3, 31),
        {
            cumulativeEvent("a", "X", "Xeno", "2400", Kind::realized, 0.30),
            cumulativeEvent("a", "X", "Xeno", "-800", Kind::unrealized, 0.30),
            cumulativeEvent("b", "Y", "  ", "-300", Kind::realized, 0.15),
            cumulativeEvent("b", "Z", "Zed", "300", Kind::unrealized),
            cumulativeEvent("b", "W", "Wide", "0", Kind::unrealized, 0.01),
            cumulativeEvent("a", "V", "Vee", "-100", Kind::unrealized, 0.05),
        }};
    const HoldingRiskThresholds thresholds;
    struct Expected {
        const char* key;
        const char* label;
        const char* profit;
        const char* loss;
        const char* realizedProfit;
        const char* realizedLoss;
        const char* unrealized;
    };
    const struct {
        Grouping grouping;
        std::vector<Expected> groups;
    } cases[] = {
        {Grouping::asset,
         {{"asset:X", "Xeno", "2400", "-800", "2400", "0", "-800"},
          // Equal spans and |net|: by label, the blank name falling back to the symbol.
          {"asset:Y", "Y", "0", "-300", "0", "-300", "0"},
          {"asset:Z", "Zed", "300", "0", "0", "0", "300"},
          {"asset:V", "Vee", "0", "-100", "0", "0", "-100"}}},
        {Grouping::account,
         {{"account:a", "Acct a", "2400", "-900", "2400", "0", "-900"},
          {"account:b", "Acct b", "300", "-300", "0", "-300", "300"}}},
        // A volatility equal to lowMax is medium; unknown sorts last.
        {Grouping::risk,
         {{"risk:low", "", "0", "-100", "0", "0", "-100"},
          {"risk:medium", "", "0", "-300", "0", "-300", "0"},
          {"risk:high", "", "2400", "-800", "2400", "0", "-800"},
          {"risk:unknown", "", "300", "0", "0", "0", "300"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(storageName(c.grouping));
        const auto groups = buildCumulativePnlGroups(c.grouping, snapshot, thresholds);
        // Stops here on a wrong count, because the loop below indexes the expected groups by the
        // same position.
        ASSERT_EQ(groups.size(), c.groups.size());
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const auto& g = groups[i];
            const auto& e = c.groups[i];
            EXPECT_EQ(g.key, e.key);
            EXPECT_EQ(g.label, e.label);
            EXPECT_EQ(g.profit, Decimal(e.profit)) << e.key;
            EXPECT_EQ(g.loss, Decimal(e.loss)) << e.key;
            // Net is the signed sum, since loss is stored as zero or negative: X gives 2400 +
            // (−800) = 1600.
            EXPECT_EQ(g.net, Decimal(e.profit) + Decimal(e.loss)) << e.key;
            EXPECT_EQ(g.realizedProfit, Decimal(e.realizedProfit)) << e.key;
            EXPECT_EQ(g.realizedLoss, Decimal(e.realizedLoss)) << e.key;
            EXPECT_EQ(g.unrealized, Decimal(e.unrealized)) << e.key;
            EXPECT_EQ(g.riskTier.has_value(), c.grouping == Grouping::risk);
        }
    }
    const auto groups = buildCumulativePnlGroups(Grouping::asset, snapshot, thresholds);
    // The span adds both sides of the bar: 2400 − (−800) = 3200.
    EXPECT_EQ(groups.front().totalSpan(), Decimal(3200));
    EXPECT_EQ(cumulativePnlMaxComponent(groups), Decimal(2400));
    EXPECT_EQ(cumulativePnlMaxComponent({}), Decimal(0));
    // The visible range leaves out X, so the scale shrinks to the 300 of Y and Z. A range wholly
    // past the end, as in 9 to 12, falls back to the maximum of the full list.
    EXPECT_EQ(cumulativePnlVisibleMaxComponent(groups, 1, 3), Decimal(300));
    EXPECT_EQ(cumulativePnlVisibleMaxComponent(groups, 9, 12), Decimal(2400));
    EXPECT_EQ(cumulativePnlVisibleMaxComponent(groups, -4, 1), Decimal(2400));
    // |net| 1600, 300, 300, 100 of 2300.
    EXPECT_EQ(cumulativePnlContributionWeight(groups[0], groups), Decimal("0.69565217"));
    // 100 ÷ 2300 is 0.0434782608…, cut to eight places.
    EXPECT_EQ(cumulativePnlContributionWeight(groups[3], groups), Decimal("0.04347826"));
    // A lone group with zero net makes the sum of magnitudes zero, so no weight can be formed.
    CumulativePnlGroup flat;
    flat.key = "asset:F";
    EXPECT_FALSE(cumulativePnlContributionWeight(flat, {flat}));
}

TEST(CumulativePnlMetricsTest, EventsOfAKernelResult) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    const auto d = [](int day) { return LocalDate::fromYmd(2026, 3, day); };
    testing::KernelLedger l(d(31));
    l.account("a").account("b", "EUR").asset("X").asset("Y");
    l.activity("da", "a", "deposit", d(27), "10000");
    l.activity("b1", "a", "buy", d(27), "1000", "X", "10", "100");
    l.activity("s1", "a", "sell", d(29), "600", "X", "5", "120");
    l.activity("db", "b", "deposit", d(27), "1000", "", "", "", "EUR");
    l.activity("b2", "b", "buy", d(27), "500", "Y", "10", "50", "EUR");
    l.quote("X", d(27), "100").quote("X", d(31), "90");
    l.quote("Y", d(27), "50", "EUR").quote("Y", d(31), "50", "EUR");
    l.rate("EUR", "USD", d(27), "1");
    const KernelResult result = l.run();
    std::map<std::string, AccountHistoricalPnl> historical;
    // The second figure is a loss given as a positive magnitude; it comes out below as −200.
    historical["b"] = AccountHistoricalPnl{Decimal(500), Decimal(200)};
    // Converts base amounts to euros at 0.5 and leaves euros unchanged. The ledger's own EUR to
    // USD rate of 1 differs, so the euro results show which source was used. Other pairs have no
    // rate.
    const auto rates = [](std::string_view from, std::string_view to, const DateTime&) -> std::optional<Decimal> {
        if (from == "USD" && to == "EUR") return Decimal("0.5");
        if (from == "EUR" && to == "EUR") return Decimal(1);
        return std::nullopt;
    };
    const std::unordered_map<std::string, std::optional<double>> noVolatility;

    // X: realized 5 × (120 − 100) = 100, unrealized 5 × (90 − 100) = −50; Y unchanged makes no event.
    const auto assets =
        buildCumulativePnlMetrics(rates, historical, {std::nullopt, std::nullopt, Grouping::asset, {}, true}, result,
                                  noVolatility);
    // Account b counts although it yields no group. Historical P&L is switched on here, yet it
    // adds no group and needs no rate when grouping by asset.
    EXPECT_EQ(assets.accountCount, 2);
    EXPECT_FALSE(assets.fxMissing);
    ASSERT_EQ(assets.groups.size(), 1u);
    EXPECT_EQ(assets.groups[0].realizedProfit, Decimal(100));
    EXPECT_EQ(assets.groups[0].unrealized, Decimal(-50));
    EXPECT_EQ(assets.totalNet(), Decimal(50));

    // In euros with the historical P&L of b: +500 and −200 as realized amounts.
    const auto accounts = buildCumulativePnlMetrics(
        rates, historical, {std::nullopt, "eur", Grouping::account, {}, true}, result, noVolatility);
    // The request's lower-case "eur" is normalized. Account b comes first because its span is 500
    // + 200 = 700, against 50 + 25 = 75 for a.
    EXPECT_EQ(accounts.currency, "EUR");
    ASSERT_EQ(accounts.groups.size(), 2u);
    EXPECT_EQ(accounts.groups[0].key, "account:b");
    EXPECT_EQ(accounts.groups[0].realizedProfit, Decimal(500));
    EXPECT_EQ(accounts.groups[0].realizedLoss, Decimal(-200));
    // The dollar net of 50 converts at 0.5 to 25.
    EXPECT_EQ(accounts.groups[1].net, Decimal(25));

    // An empty list selects no account, whereas an absent one selects them all.
    const auto none = buildCumulativePnlMetrics(
        rates, historical, {std::vector<std::string>{}, std::nullopt, Grouping::asset, {}, false}, result, noVolatility);
    EXPECT_EQ(none.accountCount, 0);
    EXPECT_TRUE(none.groups.empty());

    // Without a rate to yen the events are dropped and flagged rather than shown unconverted; the
    // account count does not depend on rates.
    const auto yen = buildCumulativePnlMetrics(rates, historical, {std::nullopt, "JPY", Grouping::asset, {}, false},
                                               result, noVolatility);
    EXPECT_TRUE(yen.fxMissing);
    EXPECT_TRUE(yen.groups.empty());
    EXPECT_EQ(yen.accountCount, 2);
}

}  // namespace
}  // namespace qv
