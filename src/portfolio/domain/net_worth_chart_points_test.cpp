/*
 * Checks the chart points against generated histories of two, 182 and zero days.
 */
#include "portfolio/domain/net_worth_chart_points.h"

#include <gtest/gtest.h>

#include "core/text/number_text.h"
#include "kernel/analytics.h"

namespace qv {
namespace {

// Day i has a portfolio value of 1000 + i, a fixed 50.5 on top and liabilities of i % 7, so the
// expected net worth follows from the position alone.
NetWorthHistory history(std::size_t days) {
    NetWorthHistory h;
    h.currency = "USD";
    for (std::size_t i = 0; i < days; ++i) {
        NetWorthHistoryPoint p;
        p.date = LocalDate::fromYmd(2024, 1, 1).addDays(static_cast<std::int64_t>(i));
        p.portfolioValue = Decimal(intText(1000 + i));
        p.alternativeValue = Decimal("50.5");
        p.liabilities = Decimal(intText(i % 7));
        h.points.push_back(p);
    }
    return h;
}

TEST(NetWorthChartPoints, KeptDaysWithAssetsLessLiabilities) {
    const NetWorthChartPoints two = netWorthChartPoints(history(2));
    ASSERT_EQ(two.values.size(), 2u);
    EXPECT_DOUBLE_EQ(two.values[1], 1001 + 50.5 - 1);
    EXPECT_EQ(two.amounts[1], Decimal("1050.5"));

    // One day above the limit of 181 doubles the step: positions 0 to 180 by twos make 91 points,
    // and the last day, 181, is the 92nd.
    const NetWorthChartPoints thinned = netWorthChartPoints(history(182));
    ASSERT_EQ(thinned.days.size(), 92u);  // 0, 2, …, 180 and the last day
    EXPECT_EQ(thinned.days[1], LocalDate::fromYmd(2024, 1, 3));
    EXPECT_EQ(thinned.days.back(), LocalDate::fromYmd(2024, 1, 1).addDays(181));
    EXPECT_DOUBLE_EQ(thinned.values.back(), 1181 + 50.5 - 181 % 7);
    EXPECT_TRUE(netWorthChartPoints(history(0)).values.empty());
}

}  // namespace
}  // namespace qv
