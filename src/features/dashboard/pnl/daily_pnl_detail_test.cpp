#include "features/dashboard/pnl/daily_pnl_detail.h"

#include "features/dashboard/pnl/daily_pnl_models.h"
#include "portfolio/data/cached_projection.h"
#include "support/kernel_ledger.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing::KernelLedger;

LocalDate detailDay(int month, int dayOfMonth) {
    return LocalDate::fromYmd(2026, month, dayOfMonth);
}

// Two accounts holding X over the spring clock change (29 March 2026), one buying Y on the 30th with a
// fee, and interest that no price move explains.
KernelResult detailLedgerResult() {
    KernelLedger l(detailDay(3, 31));
    l.account("a").account("b").asset("X").asset("Y");
    l.activity("da", "a", "deposit", detailDay(3, 27), "10000");
    l.activity("ba", "a", "buy", detailDay(3, 27), "1000", "X", "10", "100");
    l.activity("db", "b", "deposit", detailDay(3, 27), "5000");
    l.activity("bb", "b", "buy", detailDay(3, 27), "500", "X", "5", "100");
    l.activity("i1", "a", "interest", detailDay(3, 28), "0.0101");
    l.activity("i2", "a", "interest", detailDay(3, 29), "0.01");
    l.activity("by", "a", "buy", detailDay(3, 30), "1005", "Y", "20", "50").fee = Decimal(5);
    l.activity("sb", "b", "sell", detailDay(3, 31), "520", "X", "5", "104");
    l.quote("X", detailDay(3, 27), "100").quote("X", detailDay(3, 28), "102");
    l.quote("X", detailDay(3, 29), "101").quote("X", detailDay(3, 30), "103");
    l.quote("Y", detailDay(3, 29), "47").quote("Y", detailDay(3, 30), "50");
    return l.run();
}

struct DetailRow {
    const char* label;
    const char* amount;
    bool isOther;
};

TEST(DailyPnlDayDetailTest, RowsOfEachDay) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    const KernelResult result = detailLedgerResult();
    const DailyPnlCalendarRequest all{std::nullopt, std::nullopt};
    const struct {
        const char* name;
        int day;
        DailyPnlCalendarRequest request;
        const char* pnl;
        std::vector<DetailRow> rows;
    } cases[] = {
        // X held in both accounts: one row of 15 × 2; the interest of 0.0101 is just above a cent.
        {"two accounts, one row", 28, all, "30.0101", {{"X", "30", false}, {"", "0.0101", true}}},
        {"a residual of exactly a cent adds no row", 29, all, "-14.99", {{"X", "-15", false}}},
        // Y was bought today: its move since yesterday's close times today's quantity, and the
        // residual takes back what the purchase did not earn, and the fee.
        {"a purchase of the day",
         30,
         all,
         "25",
         {{"", "-65", true}, {"Y", "60", false}, {"X", "30", false}}},
        {"one account", 30, {std::vector<std::string>{"b"}, std::nullopt}, "10", {{"X", "10", false}}},
        // b sold all its X above yesterday's close: no position today, so the gain is residual.
        {"a sale out of the asset", 31, all, "5", {{"", "5", true}, {"X", "0", false}, {"Y", "0", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto detail = buildDailyPnlDayDetail(DateTime::local(2026, 3, c.day, 15), c.request, result);
        ASSERT_TRUE(detail);
        EXPECT_EQ(detail->displayCurrency, "USD");
        EXPECT_EQ(detail->pnl, Decimal(c.pnl));
        ASSERT_EQ(detail->contributions.size(), c.rows.size());
        Decimal gross;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const auto& row = detail->contributions[i];
            EXPECT_EQ(row.label, c.rows[i].label);
            EXPECT_EQ(row.amount, Decimal(c.rows[i].amount)) << row.label;
            EXPECT_EQ(row.isOther, c.rows[i].isOther);
            gross = gross + Decimal(c.rows[i].amount).abs();
        }
        EXPECT_EQ(detail->grossContribution(), gross);
    }
}

TEST(DailyPnlDayDetailTest, DaysWithoutADetailAndTheCalendarAgree) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    const KernelResult result = detailLedgerResult();
    const DailyPnlCalendarRequest request{std::nullopt, std::nullopt};
    // The first valued day, a day before the series and a day after it have no detail.
    for (const int d : {26, 27})
        EXPECT_FALSE(buildDailyPnlDayDetail(DateTime::local(2026, 3, d), request, result)) << d;
    EXPECT_FALSE(buildDailyPnlDayDetail(DateTime::local(2026, 4, 1), request, result));
    EXPECT_FALSE(buildDailyPnlDayDetail(DateTime::local(2026, 3, 28), {std::vector<std::string>{}, std::nullopt},
                                        result));
    // Each day's detail carries the calendar cell's figures; stepping by calendar day over the clock
    // change reaches every valued day.
    const auto calendar = buildDailyPnlCalendarData(request, result);
    ASSERT_EQ(calendar.points.size(), 4u);
    DateTime day = calendar.points.front().date;
    for (const auto& point : calendar.points) {
        EXPECT_EQ(dailyPnlDateKey(day), dailyPnlDateKey(point.date));
        const auto detail = buildDailyPnlDayDetail(day, request, result);
        ASSERT_TRUE(detail);
        EXPECT_EQ(detail->pnl, point.amount);
        EXPECT_EQ(detail->percent, point.percent);
        day = dailyPnlShiftDay(day, 1);
    }
}

TEST(DailyPnlDayDetailTest, PenceQuotesAndContractMultipliers) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    KernelLedger l(detailDay(3, 30), "GBP");
    l.account("g", "GBP").asset("L", "GBp").asset("F", "GBP");
    l.request.input.assets.back().storedContractMultiplier = Decimal(100);
    l.activity("d", "g", "deposit", detailDay(3, 27), "10000", "", "", "", "GBP");
    l.activity("bl", "g", "buy", detailDay(3, 27), "250", "L", "100", "2.5", "GBP");
    l.activity("bf", "g", "buy", detailDay(3, 27), "2000", "F", "2", "10", "GBP");
    l.quote("L", detailDay(3, 27), "250", "GBp").quote("L", detailDay(3, 28), "260", "GBp");
    l.quote("F", detailDay(3, 27), "10", "GBP").quote("F", detailDay(3, 28), "11", "GBP");
    const KernelResult result = l.run();
    const auto detail = buildDailyPnlDayDetail(DateTime::local(2026, 3, 28), {std::nullopt, "gbp"}, result);
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->contributions.size(), 2u);
    EXPECT_EQ(detail->contributions[0].label, "F");
    EXPECT_EQ(detail->contributions[0].amount, Decimal(200));  // 100 × 1 × 2
    EXPECT_EQ(detail->contributions[1].label, "L");
    EXPECT_EQ(detail->contributions[1].amount, Decimal(10));  // 0.10 × 100
    // An old quote on both days contributes nothing.
    const auto flat = buildDailyPnlDayDetail(DateTime::local(2026, 3, 30), {std::nullopt, std::nullopt}, result);
    ASSERT_TRUE(flat);
    for (const auto& row : flat->contributions) EXPECT_TRUE(row.amount.isZero()) << row.label;
}

// The widgets sum only the figures they read; they must agree with the combined series day by day.
TEST(DailyPnlDayDetailTest, DaySumsAgreeWithTheCombinedSeries) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    const KernelResult result = detailLedgerResult();
    for (const std::vector<std::string>& ids : {std::vector<std::string>{"a", "b"}, std::vector<std::string>{"b"}}) {
        SharedPartsMap<ValuationSeries> chosen;
        for (const auto& id : ids) chosen.share(result.accountSeries().entry(id));
        const ValuationSeries combined = aggregateProjectionSeries(chosen, "USD");
        const auto sums = sumSelectedValuations(result, ids);
        ASSERT_EQ(sums.size(), combined.points.size());
        for (std::size_t i = 0; i < sums.size(); ++i) {
            const DailyValuation& v = combined.points[i];
            EXPECT_EQ(sums[i].date, v.date);
            EXPECT_EQ(sums[i].performanceValue, v.performanceValueBase());
            EXPECT_EQ(sums[i].netContribution, v.netContributionBase);
            EXPECT_EQ(sums[i].inflow, v.flow.inflowBase());
            EXPECT_EQ(sums[i].outflow, v.flow.outflowBase());
            if (i == 0) continue;
            const auto pair = sumSelectedValuationsAround(result, ids, v.date);
            ASSERT_TRUE(pair);
            EXPECT_EQ(pair->previous.date, combined.points[i - 1].date);
            EXPECT_EQ(pair->current.performanceValue, v.performanceValueBase());
            EXPECT_EQ(pair->previous.performanceValue, combined.points[i - 1].performanceValueBase());
        }
        EXPECT_FALSE(sumSelectedValuationsAround(result, ids, combined.points.front().date));
    }
}

}  // namespace
}  // namespace qv
