/*
 * Checks the order of the currency rows and each condition that makes an income summary non-empty.
 */
#include "features/reports/domain/income_rows.h"

#include <gtest/gtest.h>

#include "kernel/analytics.h"

namespace qv {
namespace {

TEST(IncomeRows, CurrenciesLargestAmountFirstAndTheEmptyCase) {
    IncomeSummary s;
    s.byCurrency = {{"HKD", Decimal("800")}, {"USD", Decimal("120")}, {"CNY", Decimal("2000")}, {"EUR", Decimal("120")}};
    const auto rows = incomeCurrencyRows(s);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].first, "CNY");
    EXPECT_EQ(rows[1].first, "HKD");
    EXPECT_EQ(rows[2].first, "EUR");  // a tie keeps the code order
    EXPECT_EQ(rows[3].first, "USD");

    EXPECT_TRUE(incomeIsEmpty(IncomeSummary{}));
    IncomeSummary month;
    // The month's amount is zero, yet its entry counts as something to show.
    month.byMonth[24291] = Decimal("0");
    EXPECT_FALSE(incomeIsEmpty(month));
    IncomeSummary total;
    // The reverse case: a positive total without any month.
    total.total = Decimal("1");
    EXPECT_FALSE(incomeIsEmpty(total));
}

}  // namespace
}  // namespace qv
