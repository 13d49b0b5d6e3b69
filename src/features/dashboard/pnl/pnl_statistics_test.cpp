/*
 * Checks how stored settings are read, written and merged, where windows start across clock
 * changes, how requests compare, and what the series builder returns. Two series tests share one
 * fixture with figures small enough to work out by hand, and a helper compares each line's dates
 * and amounts point by point. The last test builds its own two-day results to push the benchmark
 * simulation to its edges. Tests that depend on local midnight set the time zone first, since
 * expected dates and window starts are both local times.
 */
#include "features/dashboard/pnl/pnl_statistics_models.h"
#include "features/dashboard/pnl/pnl_statistics_series.h"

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
using Line = PnlStatisticsLine;
using Range = PnlStatisticsRange;
using Period = PnlStatisticsPeriod;

using testing::jsonOf;

// The fixture's days share one year, so the expected rows below need just month and day.
LocalDate statisticsDay(int month, int dayOfMonth) {
    return LocalDate::fromYmd(2026, month, dayOfMonth);
}

// Missing or unsuitable settings must fall back to a default instead of failing, since the props
// are stored data.
TEST(PnlStatisticsConfigTest, ReadsPeriodRangeAndLines) {
    const PnlLineOptions on{true, true, false};
    const PnlLineOptions off{false, true, false};
    // The default range depends on the period: 1m for daily and 1y for monthly. A 6m range does
    // not fit monthly, nor 5y daily, so both fall back. Surrounding spaces are dropped, but case
    // counts: "Monthly" reads as daily.
    const struct {
        const char* props;
        Period period;
        Range range;
        // Options are listed as enabled, amount, percent. Amount is taken when neither figure is
        // chosen, and the benchmark stays with amount even when percent is asked for. Switching
        // off cumulative and period while the benchmark is off brings both back, so the widget is
        // not left without a line. The text "false" is not a boolean and switches nothing off.
        PnlLineOptions cumulative, period_, benchmark;
        bool showTitle;
    } cases[] = {
        {"{}", Period::daily, Range::month1, on, on, off, true},
        {R"({"period":"monthly"})", Period::monthly, Range::year1, on, on, off, true},
        {R"({"period":"monthly","range":"6m"})", Period::monthly, Range::year1, on, on, off, true},
        {R"({"period":" monthly ","range":" 3y"})", Period::monthly, Range::year3, on, on, off, true},
        {R"({"period":"Monthly","range":"12m"})", Period::daily, Range::month12, on, on, off, true},
        {R"({"range":"5y"})", Period::daily, Range::month1, on, on, off, true},
        {R"({"lines":{"benchmark":{"enabled":true,"amount":false,"percent":true}}})", Period::daily, Range::month1, on,
         on, {true, true, false}, true},
        {R"({"lines":{"period":{"enabled":true,"amount":false,"percent":false}}})", Period::daily, Range::month1, on,
         {true, true, false}, off, true},
        {R"({"lines":{"cumulative":{"percent":true,"amount":false},"period":{"enabled":"false"}}})", Period::daily,
         Range::month1, {true, false, true}, on, off, true},
        {R"({"lines":{"cumulative":{"enabled":false},"period":{"enabled":false}}})", Period::daily, Range::month1, on,
         on, off, true},
        {R"({"lines":[1],"showTitle":"false"})", Period::daily, Range::month1, on, on, off, true},
        {R"({"showTitle":false})", Period::daily, Range::month1, on, on, off, false},
    };
    for (const auto& c : cases) {
        const auto config = PnlStatisticsConfig::fromProps(jsonOf(c.props));
        EXPECT_EQ(config.period, c.period) << c.props;
        EXPECT_EQ(config.range, c.range) << c.props;
        EXPECT_EQ(config.optionsFor(Line::cumulative), c.cumulative) << c.props;
        EXPECT_EQ(config.optionsFor(Line::period), c.period_) << c.props;
        EXPECT_EQ(config.optionsFor(Line::benchmark), c.benchmark) << c.props;
        EXPECT_EQ(config.showTitle, c.showTitle) << c.props;
    }
    // Both values are trimmed, but just the currency is put in upper case. A blank asset id means
    // no benchmark.
    const auto ids = PnlStatisticsConfig::fromProps(
        jsonOf(R"({"benchmarkAssetId":"  spy ","displayCurrency":" eur"})"));
    EXPECT_EQ(ids.benchmarkAssetId, "spy");
    EXPECT_EQ(ids.displayCurrency, "EUR");
    EXPECT_FALSE(PnlStatisticsConfig::fromProps(jsonOf(R"({"benchmarkAssetId":"  "})")).benchmarkAssetId);
}

TEST(PnlStatisticsConfigTest, WritesAndMergesProps) {
    const PnlStatisticsConfig defaults = PnlStatisticsConfig::fromProps(DashboardJson::object());
    // The comparison is on text, so it pins the order of the keys too, and that unset ids are
    // written as null rather than left out.
    EXPECT_EQ(dashboardJsonText(defaults.toProps()),
              R"({"showTitle":true,"period":"daily","range":"1m","lines":{"cumulative":{"enabled":true,"amount":true,)"
              R"("percent":false},"period":{"enabled":true,"amount":true,"percent":false},"benchmark":{"enabled":false,)"
              R"("amount":true,"percent":false}},"benchmarkAssetId":null,"displayCurrency":null})");
    EXPECT_EQ(previewPnlStatisticsProps(), defaults.toProps());
    EXPECT_TRUE(defaults.hasAmountLine());
    EXPECT_FALSE(defaults.hasPercentLine());

    PnlStatisticsConfig edited = defaults;
    edited.period = Period::monthly;
    edited.range = Range::year3;
    // A line without an entry must still be written by the merge, with the default options:
    // disabled, showing the amount.
    edited.lines.erase(Line::benchmark);
    edited.lines[Line::period] = {true, false, true};
    // Merging keeps foreign keys such as extra, note and color, and overwrites the known ones: the
    // stored spy becomes null because the edited config has no benchmark. The padded " period "
    // key disappears, while the exact key keeps its color.
    const auto merged = edited.mergeInto(jsonOf(
        R"({"extra":1,"benchmarkAssetId":"spy","lines":{"note":"x"," period ":{"enabled":true},)"
        R"("period":{"color":"red","enabled":false}}})"));
    // Existing top-level keys hold their place and new ones are appended. Inside lines, the known
    // entries follow the foreign one in the order cumulative, period, benchmark.
    EXPECT_EQ(dashboardJsonText(merged),
              R"({"extra":1,"benchmarkAssetId":null,"lines":{"note":"x","cumulative":{"enabled":true,"amount":true,)"
              R"("percent":false},"period":{"color":"red","enabled":true,"amount":false,"percent":true},)"
              R"("benchmark":{"enabled":false,"amount":true,"percent":false}},"showTitle":true,"period":"monthly",)"
              R"("range":"3y","displayCurrency":null})");
    EXPECT_TRUE(edited.hasPercentLine());
    EXPECT_EQ(edited.optionsFor(Line::benchmark), PnlLineOptions{});
}

// Monthly ranges count calendar months and daily ones elapsed days, so a daily start can lie off
// midnight when the clocks change in between.
TEST(PnlStatisticsConfigTest, WindowStartsAcrossAClockChange) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    // The hour must not matter: the starts are counted from midnight of this day.
    const DateTime end = DateTime::local(2026, 3, 31, 18);
    // One year back from March 2026 starts on 1 April 2025, which makes twelve months including
    // the current one. The longer daily ranges go back 183 and 365 days and land in summer time
    // again, so they start at midnight.
    const struct {
        Period period;
        Range range;
        DateTime start;
    } cases[] = {
        {Period::monthly, Range::year1, DateTime::local(2025, 4, 1)},
        {Period::monthly, Range::year3, DateTime::local(2023, 4, 1)},
        {Period::monthly, Range::year5, DateTime::local(2021, 4, 1)},
        // 30 days of elapsed time back over the spring change: an hour before midnight.
        {Period::daily, Range::month1, DateTime::local(2026, 2, 28, 23)},
        {Period::daily, Range::month6, DateTime::local(2025, 9, 29)},
        {Period::daily, Range::month12, DateTime::local(2025, 3, 31)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pnlStatisticsRangeStartFor(c.range, end, c.period), c.start) << storageName(c.range);
    // Sixty months ending with January 2026 begin in February 2021, so the year differs by five
    // although the month moves on by one.
    EXPECT_EQ(pnlStatisticsRangeStartFor(Range::year5, DateTime::local(2026, 1, 15), Period::monthly),
              DateTime::local(2021, 2, 1));
    // Over the autumn change the start lies an hour after midnight.
    EXPECT_EQ(pnlStatisticsRangeStartFor(Range::month1, DateTime::local(2026, 11, 10), Period::daily),
              DateTime::local(2026, 10, 11, 1));
}

// Equal requests must have equal hashes to work as keys of a hashed container. Unequal ones may
// collide, so their hashes are not compared.
TEST(PnlStatisticsRequestTest, ComparesAndHashesByValue) {
    using Ids = std::optional<std::vector<std::string>>;
    const PnlStatisticsRequest base{Ids({"a", "b"}), "EUR", Period::daily, Range::month1, "spy"};
    // Changes one field on a copy, so a row that fails points at the field that equality
    // overlooks.
    auto with = [&](auto change) {
        PnlStatisticsRequest r = base;
        change(r);
        return r;
    };
    // The same accounts in another order make a different request, and so does no account filter
    // at all.
    const struct {
        PnlStatisticsRequest other;
        bool equal;
    } cases[] = {
        {base, true},
        {with([](auto& r) { r.accountIds = Ids({"b", "a"}); }), false},
        {with([](auto& r) { r.accountIds = std::nullopt; }), false},
        {with([](auto& r) { r.range = Range::month6; }), false},
        {with([](auto& r) { r.period = Period::monthly; }), false},
        {with([](auto& r) { r.benchmarkAssetId = std::nullopt; }), false},
        {with([](auto& r) { r.displayCurrency = "USD"; }), false},
    };
    std::unordered_set<PnlStatisticsRequest> members;
    for (const auto& c : cases) {
        EXPECT_EQ(base == c.other, c.equal);
        if (c.equal) {
            EXPECT_EQ(std::hash<PnlStatisticsRequest>{}(base), std::hash<PnlStatisticsRequest>{}(c.other));
        }
        // The set relies on both hash and equality, so it tests them together.
        members.insert(c.other);
    }
    // The base and its six variants; if two of them compared equal, the set would be smaller.
    EXPECT_EQ(members.size(), 7u);
    // A config built by default and one read from empty props must hold the same settings, seen
    // here through their hash.
    EXPECT_EQ(std::hash<PnlStatisticsConfig>{}(PnlStatisticsConfig{}),
              std::hash<PnlStatisticsConfig>{}(PnlStatisticsConfig::fromProps(DashboardJson::object())));
}

// One account valued on a few days around the spring change; benchmark B first priced a day after the
// first deposit. Values: pv / net contribution.
KernelResult statisticsResult() {
    // The profit, value less contribution, is 0, 100, 150, 100, 600 and 700 on the six days of
    // account a. The card's -50 must stay out of it. The one exchange rate leads from USD to EUR
    // and dates from 1 January, so it has to carry forward to March, and yen amounts have no rate.
    return PnlResultBuilder(statisticsDay(3, 31))
        .account("a")
        .account("cc", "USD", KernelAccountKind::creditCard)
        .asset("B", "USD", "Benchmark fund")
        .valuation("a", statisticsDay(2, 27), "1000", "1000", "1000")
        .valuation("a", statisticsDay(2, 28), "1100", "1000")
        .valuation("a", statisticsDay(3, 1), "2150", "2000", "1000")
        .valuation("a", statisticsDay(3, 2), "2100", "2000")
        .valuation("a", statisticsDay(3, 30), "1600", "1000", "0", "1000")
        .valuation("a", statisticsDay(3, 31), "1700", "1000")
        .valuation("cc", statisticsDay(3, 31), "-50", "0")
        .quote("B", statisticsDay(2, 28), "100")
        .quote("B", statisticsDay(3, 1), "100")
        .quote("B", statisticsDay(3, 2), "110")
        .quote("B", statisticsDay(3, 30), "120")
        .quote("B", statisticsDay(3, 31), "90")
        .rate("USD", "EUR", statisticsDay(1, 1), "0.5")
        .build();
}

// A null amount expects a point that is there but has no figure, which is not the same as a
// missing point.
struct StatisticsRow {
    int month, day;
    const char* amount;
};

void expectStatisticsLine(const std::vector<PnlStatisticsPoint>& line, const std::vector<StatisticsRow>& rows,
                          const char* name) {
    SCOPED_TRACE(name);
    // A wrong length stops the helper before an index runs past the line. ASSERT leaves this
    // function alone, so the calling test goes on to its next check.
    ASSERT_EQ(line.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Built in the current time zone, so the caller must have set the zone before building the
        // data and until this runs.
        EXPECT_EQ(line[i].date, DateTime::local(2026, rows[i].month, rows[i].day));
        EXPECT_EQ(line[i].amount, rows[i].amount ? std::optional<Decimal>(Decimal(rows[i].amount)) : std::nullopt)
            << rows[i].month << "-" << rows[i].day;
    }
}

TEST(PnlStatisticsSeriesTest, DailyLinesWithABenchmark) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    const KernelResult result = statisticsResult();
    // No account filter takes in every eligible account, and no display currency keeps the base
    // currency.
    const PnlStatisticsRequest request{std::nullopt, std::nullopt, Period::daily, Range::month1, "B"};
    const auto data = buildPnlStatisticsData(request, result);
    EXPECT_EQ(data.currency, "USD");
    // The credit card is neither eligible nor selected, hence 1 and not 2.
    EXPECT_EQ(data.eligibleAccountCount, 1);
    EXPECT_EQ(data.selectedAccountCount, 1);
    EXPECT_EQ(data.benchmarkName, "Benchmark fund");
    EXPECT_FALSE(data.benchmarkMissing);
    EXPECT_FALSE(data.fxMissing);
    // The window starts an hour before 1 March, so 28 February (P&L 100) is the base day.
    expectStatisticsLine(data.cumulative, {{3, 1, "50"}, {3, 2, "0"}, {3, 30, "500"}, {3, 31, "600"}}, "cumulative");
    // A change is measured from the valued day before, not the calendar day before: 30 March
    // follows 2 March, so it reads 600 - 100 = 500.
    expectStatisticsLine(data.period, {{3, 1, "50"}, {3, 2, "-50"}, {3, 30, "500"}, {3, 31, "100"}}, "period");
    // The deposit of 27 February waits for the first price; 1,000 more at the same price leaves the P&L;
    // the withdrawal sells 8.33… units at 120.
    expectStatisticsLine(data.benchmark, {{3, 1, "0"}, {3, 2, "200"}, {3, 30, "400"}, {3, 31, "50"}}, "benchmark");
    // Returns belong to the account's own line; the simulated benchmark carries amounts alone.
    for (const auto& point : data.cumulative) EXPECT_TRUE(point.percent) << point.date.toIso8601String();
    for (const auto& point : data.benchmark) EXPECT_FALSE(point.percent);
    // A day without flows returns exactly its value change.
    ASSERT_TRUE(data.period.back().percent);
    // A gain of 100 on 1,600 is 0.0625. The percent is a fraction, and on the period line it is
    // the day's own step, not the return since the window's start.
    EXPECT_EQ(*data.period.back().percent, Decimal("0.0625"));
}

TEST(PnlStatisticsSeriesTest, MonthlyLinesCurrenciesAndMissingBenchmarks) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    const KernelResult result = statisticsResult();
    // The window opens long before the series, so the base is the first valued day, 27 February,
    // with a profit of 0.
    const auto monthly =
        buildPnlStatisticsData({std::nullopt, std::nullopt, Period::monthly, Range::year1, "B"}, result);
    // The series starts mid-February: that month's change is measured from its first valued day.
    expectStatisticsLine(monthly.cumulative, {{2, 28, "100"}, {3, 31, "700"}}, "monthly cumulative");
    // March is measured from the end of February: 700 - 100 = 600.
    expectStatisticsLine(monthly.period, {{2, 28, "100"}, {3, 31, "600"}}, "monthly period");
    // The base day has no benchmark price yet and counts as zero. At the end 11.66… units at 90
    // are worth 1,050 against 1,000 invested.
    expectStatisticsLine(monthly.benchmark, {{2, 28, "0"}, {3, 31, "50"}}, "monthly benchmark");
    EXPECT_TRUE(monthly.period.back().percent);

    // The lower-case code must be normalized, and at a rate of 0.5 the amounts are half the dollar
    // ones. No benchmark was requested, so its empty line is not reported as missing.
    const auto euros = buildPnlStatisticsData({std::nullopt, "eur", Period::daily, Range::month1, std::nullopt}, result);
    EXPECT_EQ(euros.currency, "EUR");
    expectStatisticsLine(euros.cumulative, {{3, 1, "25"}, {3, 2, "0"}, {3, 30, "250"}, {3, 31, "300"}}, "euros");
    EXPECT_TRUE(euros.benchmark.empty());
    EXPECT_FALSE(euros.benchmarkMissing);

    // Without a rate the points stay and keep their returns, and lose just the amounts. The
    // benchmark's points exist too, so it does not count as missing.
    const auto yen = buildPnlStatisticsData({std::nullopt, "JPY", Period::daily, Range::month1, "B"}, result);
    EXPECT_TRUE(yen.fxMissing);
    expectStatisticsLine(yen.cumulative, {{3, 1, nullptr}, {3, 2, nullptr}, {3, 30, nullptr}, {3, 31, nullptr}},
                         "yen");
    for (const auto& point : yen.cumulative) EXPECT_TRUE(point.percent);
    EXPECT_FALSE(yen.benchmarkMissing);

    // Z has neither an asset nor quotes, so there is no name and no simulation.
    const auto unknown = buildPnlStatisticsData({std::nullopt, std::nullopt, Period::daily, Range::month1, "Z"}, result);
    EXPECT_FALSE(unknown.benchmarkName);
    EXPECT_TRUE(unknown.benchmarkMissing);
    EXPECT_TRUE(unknown.benchmark.empty());

    // The filter names just the card, which is not eligible. The selection is empty and the
    // builder returns early, where a missing benchmark must still be reported.
    const auto none =
        buildPnlStatisticsData({std::vector<std::string>{"cc"}, std::nullopt, Period::daily, Range::month1, "Z"}, result);
    EXPECT_EQ(none.selectedAccountCount, 0);
    EXPECT_TRUE(none.cumulative.empty());
    EXPECT_TRUE(none.benchmarkMissing);
}

// The first price is 100 in each case, so the first flow divided by 100 gives the units held
// overnight.
TEST(PnlStatisticsSeriesTest, BenchmarkSimulationEdges) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    const struct {
        const char* name;
        const char* firstPv;
        const char* firstNc;
        const char* secondPv;
        const char* secondNc;
        const char* secondPrice;
        const char* benchmark;  // on the second day
    } cases[] = {
        // A withdrawal beyond the holding: no units left, invested −500, so the P&L is 500.
        {"withdrawal beyond the holding", "1000", "1000", "0", "-500", "100", "500"},
        // Nothing contributed but a value on the first day: that value is the first flow (5 units).
        {"first value without contributions", "500", "0", "600", "0", "120", "100"},
        {"an unpriced second day carries the last price", "1000", "1000", "1000", "1000", nullptr, "0"},
    };
    // First case: a flow of -1,500 at 100 would sell 15 of 10 units, so the holding stops at 0
    // while invested goes from 1,000 to -500. Second case: 5 units at 120 are worth 600 against
    // 500 invested.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PnlResultBuilder builder(statisticsDay(3, 3));
        builder.account("a").asset("B");
        builder.valuation("a", statisticsDay(3, 2), c.firstPv, c.firstNc)
            .valuation("a", statisticsDay(3, 3), c.secondPv, c.secondNc)
            .quote("B", statisticsDay(3, 2), "100");
        // Without this quote, 3 March has to be valued at the 100 of the day before, which leaves
        // the profit at 0.
        if (c.secondPrice) builder.quote("B", statisticsDay(3, 3), c.secondPrice);
        const auto data =
            buildPnlStatisticsData({std::nullopt, std::nullopt, Period::daily, Range::month1, "B"}, builder.build());
        expectStatisticsLine(data.benchmark, {{3, 2, "0"}, {3, 3, c.benchmark}}, c.name);
        // The window starts before the series: the first day is the base and reads zero.
        ASSERT_FALSE(data.cumulative.empty());
        // This holds even for the case that opens with a profit of 500, because amounts count from
        // the base day.
        EXPECT_EQ(data.cumulative.front().amount, Decimal(0));
    }
}

}  // namespace
}  // namespace qv
