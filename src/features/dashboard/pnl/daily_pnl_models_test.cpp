/*
 * Checks the calendar's settings, account scope, request hashing and daily figures, mostly against
 * tables of cases. The figures come from a small built kernel result with two live accounts, one
 * archived account and one exchange rate, requested with different account and currency choices.
 * The tests that depend on local midnight first fix the zone to Europe/Berlin, whose clock changes
 * fall inside the tested dates.
 */
#include "features/dashboard/pnl/daily_pnl_models.h"

#include "kernel/portfolio_kernel.h"
#include "support/dashboard_json_text.h"
#include "support/pnl_result_builder.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace qv {
namespace {

using testing::PnlResultBuilder;

using testing::jsonOf;

// A null text stands for an absent value, which lets a row expect no amount or no percent.
std::optional<Decimal> dailyPnlDec(const char* text) {
    if (!text) return std::nullopt;
    return Decimal(text);
}

// The year is fixed because the expected dates depend on Berlin's clock change of 29 March 2026.
LocalDate dailyPnlDay(int month, int day) {
    return LocalDate::fromYmd(2026, month, day);
}

// The flags react to real JSON booleans: the text "false" and the number 0 leave showTitle and
// showAmount on, and the text "true" leaves showPercent off. The second case switches the amount
// off yet expects true, because the percent is off too. An array in place of an object yields the
// defaults.
TEST(DailyPnlCalendarConfigTest, ReadsEachKeyByItsRule) {
    const struct {
        const char* props;
        bool showTitle, showAmount, showPercent;
        std::optional<std::string> currency;
    } cases[] = {
        {"{}", true, true, false, std::nullopt},
        {R"({"showAmount":false})", true, true, false, std::nullopt},
        {R"({"showAmount":false,"showPercent":true})", true, false, true, std::nullopt},
        {R"({"showPercent":"true"})", true, true, false, std::nullopt},
        {R"({"showTitle":"false","showAmount":0})", true, true, false, std::nullopt},
        {R"({"showTitle":false,"displayCurrency":" usd "})", false, true, false, "USD"},
        {R"({"displayCurrency":""})", true, true, false, std::nullopt},
        {R"({"displayCurrency":null})", true, true, false, std::nullopt},
        {R"([1,2])", true, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto config = DailyPnlCalendarConfig::fromProps(jsonOf(c.props));
        EXPECT_EQ(config.showTitle, c.showTitle) << c.props;
        EXPECT_EQ(config.showAmount, c.showAmount) << c.props;
        EXPECT_EQ(config.showPercent, c.showPercent) << c.props;
        EXPECT_EQ(config.displayCurrency, c.currency) << c.props;
    }
}

TEST(DailyPnlCalendarConfigTest, WritesAllFourKeysAndKeepsUnknownOnes) {
    EXPECT_EQ(dashboardJsonText(previewDailyPnlCalendarProps()),
              R"({"showTitle":true,"showAmount":true,"showPercent":false,"displayCurrency":null})");
    const DailyPnlCalendarConfig config{false, false, true, "EUR"};
    const auto merged = config.mergeInto(jsonOf(R"({"extra":[1],"showTitle":true})"));
    EXPECT_EQ(dashboardJsonText(merged),
              R"({"extra":[1],"showTitle":false,"showAmount":false,"showPercent":true,"displayCurrency":"EUR"})");
    // The round trip holds because showPercent is true; with both figures switched off, showAmount
    // would come back true.
    EXPECT_EQ(DailyPnlCalendarConfig::fromProps(merged), config);
}

// The first case holds its JSON inside a string and is still read. Ids come back sorted, without
// duplicates, nulls or empty texts, but keep their spaces, so " b" sorts before "a"; numbers
// become text. An unknown kind, a set "all" flag or ids that are not a list widen the scope to all
// accounts, while an empty list selects none.
TEST(DailyPnlCalendarDataSourceTest, ReadsTheScopeLeniently) {
    const struct {
        DashboardJson value;
        bool all;
        std::vector<std::string> ids;
    } cases[] = {
        {DashboardJson(R"({"kind":"accounts","accountIds":["b","a","b",null,""]})"), false, {"a", "b"}},
        {jsonOf(R"({"kind":"accounts","accountIds":[" b","a"]})"), false, {" b", "a"}},
        {jsonOf(R"({"kind":"groups","accountIds":["a"]})"), true, {}},
        {DashboardJson("not json"), true, {}},
        {jsonOf(R"(["a"])"), true, {}},
        {jsonOf(R"({"kind":"accounts","all":true,"accountIds":["a"]})"), true, {}},
        {jsonOf(R"({"kind":"accounts","accountIds":"a"})"), true, {}},
        {jsonOf(R"({"kind":"accounts","accountIds":[]})"), false, {}},
        {jsonOf(R"({"accountIds":[2,1]})"), false, {"1", "2"}},
    };
    for (const auto& c : cases) {
        const auto scope = resolveDailyPnlCalendarDataSource(c.value);
        EXPECT_EQ(scope.all, c.all) << dashboardJsonText(c.value);
        EXPECT_EQ(scope.accountIds, c.ids) << dashboardJsonText(c.value);
        // An empty list must still give a filter, or choosing no account would turn into choosing
        // all.
        EXPECT_EQ(scope.filterIds().has_value(), !c.all);
    }
}

TEST(DailyPnlCalendarRequestTest, ComparesAndHashesByValue) {
    using Ids = std::optional<std::vector<std::string>>;
    const DailyPnlCalendarRequest base{Ids({"a", "b"}), "EUR"};
    const struct {
        DailyPnlCalendarRequest other;
        bool equal;
    } cases[] = {
        {{Ids({"a", "b"}), "EUR"}, true},
        {{Ids({"b", "a"}), "EUR"}, false},
        {{std::nullopt, "EUR"}, false},
        {{Ids({"a", "b"}), std::nullopt}, false},
        {{Ids({"a"}), "EUR"}, false},
    };
    std::hash<DailyPnlCalendarRequest> hash;
    for (const auto& c : cases) {
        EXPECT_EQ(base == c.other, c.equal);
        // Equal requests must share a hash; unequal ones may collide, so the loop makes no claim
        // about them.
        if (c.equal) {
            EXPECT_EQ(hash(base), hash(c.other));
        }
    }
    EXPECT_NE(hash({Ids(std::vector<std::string>{}), std::nullopt}), hash({std::nullopt, std::nullopt}));
    std::unordered_set<DailyPnlCalendarRequest> members{base, {Ids({"a", "b"}), "EUR"}, {std::nullopt, "EUR"}};
    EXPECT_EQ(members.size(), 2u);
}

// The first figure of each valuation is the performance value; the optional third and fourth are
// money in and out. Account b has no valuation on the 30th, so that day's total is a's 1300 alone:
// 1300 - 1495 + 200 = 5. The final 0.000000005 is normalized away to zero. The rate dated 1 March
// serves the later days as well.
TEST(DailyPnlCalendarDataTest, DayByDayAcrossAClockChange) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    // Two accounts over the spring change (29 March 2026); an archived one that never counts.
    const KernelResult result = PnlResultBuilder(dailyPnlDay(3, 31))
                                    .account("a")
                                    .account("b")
                                    .account("old", "USD", KernelAccountKind::securities, true)
                                    .valuation("a", dailyPnlDay(3, 27), "1000", "1000", "1000")
                                    .valuation("a", dailyPnlDay(3, 28), "1010", "1000")
                                    .valuation("a", dailyPnlDay(3, 29), "1515", "1500", "500")
                                    .valuation("a", dailyPnlDay(3, 30), "1300", "1300", "0", "200")
                                    .valuation("a", dailyPnlDay(3, 31), "1300.000000005", "1300")
                                    .valuation("b", dailyPnlDay(3, 28), "0", "0")
                                    .valuation("b", dailyPnlDay(3, 29), "-20", "0")
                                    .valuation("old", dailyPnlDay(3, 28), "999", "0")
                                    .rate("USD", "EUR", dailyPnlDay(3, 1), "0.5")
                                    .build();
    struct Row {
        int day;
        const char* amount;
        const char* percent;
    };
    // The first valued day serves just as the previous one, so b's two valuations give one row.
    // That case also names the archived account and an unknown id, and neither is selected. For a
    // in euros, the 29th is 1515 - 1010 - 500 = 5, halved to 2.5, while the percent stays 5 / 1010
    // = 0.00495049 whatever the currency.
    const struct {
        const char* name;
        DailyPnlCalendarRequest request;
        int selected;
        std::vector<Row> rows;
        bool fxMissing;
    } cases[] = {
        // a+b: 27th 1000; 28th 1010; 29th 1495 (+500 in): -15; 30th 1300 (200 out): +5; 31st dust.
        {"all accounts",
         {std::nullopt, std::nullopt},
         2,
         {{28, "10", "0.01"}, {29, "-15", "-0.01485148"}, {30, "5", "0.00334448"}, {31, "0", "0"}},
         false},
        {"only b: a previous value of zero or less has no percent",
         {std::vector<std::string>{"b", "old", "zz"}, std::nullopt},
         1,
         {{29, "-20", nullptr}},
         false},
        {"converted into euros on each day", {std::vector<std::string>{"a"}, "eur"}, 1,
         {{28, "5", "0.01"}, {29, "2.5", "0.00495049"}, {30, "-7.5", "-0.00990099"}, {31, "0", "0"}}, false},
        {"a currency without a rate keeps the percents", {std::vector<std::string>{"a"}, "JPY"}, 1,
         {{28, nullptr, "0.01"}, {29, nullptr, "0.00495049"}, {30, nullptr, "-0.00990099"}, {31, nullptr, "0"}},
         true},
        {"an empty choice selects nothing", {std::vector<std::string>{}, std::nullopt}, 0, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = buildDailyPnlCalendarData(c.request, result);
        // The available count ignores the request: it is a and b in each case, without the
        // archived account.
        EXPECT_EQ(data.availableAccountCount, 2);
        EXPECT_EQ(data.selectedAccountCount, c.selected);
        EXPECT_EQ(data.fxMissing, c.fxMissing);
        EXPECT_EQ(data.asOf, DateTime::local(2026, 3, 31));
        // Stops here on a mismatch, since the loop below indexes points by row.
        ASSERT_EQ(data.points.size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const auto& point = data.points[i];
            EXPECT_EQ(point.date, DateTime::local(2026, 3, c.rows[i].day));
            EXPECT_EQ(point.date.hour(), 0);
            EXPECT_EQ(point.amount, dailyPnlDec(c.rows[i].amount)) << c.rows[i].day;
            EXPECT_EQ(point.percent, dailyPnlDec(c.rows[i].percent)) << c.rows[i].day;
        }
        EXPECT_EQ(data.hasData(), !c.rows.empty());
        if (!c.rows.empty()) {
            EXPECT_EQ(data.firstMonth(), DateTime::local(2026, 3, 1));
            EXPECT_EQ(data.pointsByDate().count(20260329), 1u);
        } else {
            EXPECT_FALSE(data.firstMonth());
        }
    }
}

TEST(DailyPnlCalendarDataTest, DateKeysAndDayStepsFollowTheCalendar) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    EXPECT_EQ(dailyPnlDateKey(DateTime::local(2023, 12, 31)), 20231231);
    EXPECT_EQ(dailyPnlDateKey(DateTime::local(2024, 1, 1)), 20240101);
    EXPECT_EQ(dailyPnlDateKey(DateTime::local(2024, 3, 5, 23, 59)), 20240305);
    // Forward over both clock changes and back again: always the next calendar day at midnight.
    for (const auto& start : {DateTime::local(2026, 3, 28), DateTime::local(2026, 10, 24)}) {
        DateTime day = start;
        // Three steps from the day before cross each change: 29 to 30 March spans 23 hours, and 25
        // to 26 October spans 25. Steps of a fixed 24 hours would fail the midnight check.
        for (int i = 1; i <= 3; ++i) {
            const DateTime next = dailyPnlShiftDay(day, 1);
            EXPECT_EQ(next.hour(), 0);
            EXPECT_EQ(dailyPnlDateKey(next), dailyPnlDateKey(start.addCalendarDays(i)));
            EXPECT_EQ(dailyPnlShiftDay(next, -1), day);
            day = next;
        }
    }
}

}  // namespace
}  // namespace qv
