/*
 * Checks the arithmetic behind an alternative asset's value and gain, and the location text built
 * for an allocation slice. The valuation cases run through one table against a fixed rate
 * function, so they need no kernel run, database or widget.
 */
#include "portfolio/presentation/portfolio_summary_cards.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// USD→EUR at 0.9; nothing else.
std::optional<Decimal> rates(const std::string& from, const std::string& to) {
    if (from == "USD" && to == "EUR") return Decimal("0.9");
    return std::nullopt;
}

// Each case values one unit at 350000. For USD to EUR, 350000 × 0.9 is 315000 and the purchase
// 300000 × 0.9 is 270000, which leaves a gain of 45000. The lower-case "eur" must still find the
// rate, yet come back unchanged as the currency.
TEST(AlternativeValuation, ValueAndGainInThePositionsCurrency) {
    struct Case {
        const char* what;
        const char* priceCurrency;
        const char* positionCurrency;
        std::optional<Decimal> purchase;
        const char* purchaseCurrency;
        std::optional<Decimal> value;  // none: not listed
        std::optional<Decimal> gain;
    } cases[] = {
        {"same currency", "USD", "USD", Decimal("300000"), "USD", Decimal("350000"), Decimal("50000")},
        {"no purchase price", "USD", "USD", std::nullopt, "USD", Decimal("350000"), std::nullopt},
        {"quoted in USD, held in EUR", "USD", "eur", Decimal("300000"), "USD", Decimal("315000"), Decimal("45000")},
        {"no rate: not listed", "USD", "GBP", Decimal("300000"), "USD", std::nullopt, std::nullopt},
        {"price in EUR, purchase in USD", "EUR", "EUR", Decimal("300000"), "USD", Decimal("350000"), Decimal("80000")},
        {"purchase without rate: no gain", "EUR", "EUR", Decimal("300000"), "GBP", Decimal("350000"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto v = valueAlternativePosition(Decimal("1"), Decimal("350000"), c.priceCurrency, c.positionCurrency,
                                                c.purchase, c.purchaseCurrency, rates);
        // Asserted rather than expected, because the checks below dereference both optionals.
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.what;
        if (!v) continue;
        EXPECT_EQ(v->value, *c.value) << c.what;
        EXPECT_EQ(v->gain, c.gain) << c.what;
        EXPECT_EQ(v->currency, c.positionCurrency) << c.what;
    }
}

// A bare & in the key would end the parameter early, so it has to arrive as %26, and a space as
// %20.
TEST(AllocationOverview, DetailLocationEncodesTheKey) {
    EXPECT_EQ(allocationDetailLocation("sector", "Real Estate & REITs"),
              "/reports/allocation?group=sector&key=Real%20Estate%20%26%20REITs");
    EXPECT_EQ(allocationDetailLocation("class", "cash"), "/reports/allocation?group=class&key=cash");
}

}  // namespace
}  // namespace qv
