/*
 * Checks the volatility figure against a hand-written formula, the limits of the window and of the
 * history's length, and the reuse of a figure within a day. The first test calls the static
 * analyze directly; the second drives a service through a clock it can move.
 */
#include "kernel/valuation/symbol_volatility.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/scoped_time_zone.h"

namespace qv {
namespace {

const LocalDate kAsOf = LocalDate::fromYmd(2024, 6, 30);

QuoteObservation at(int daysBeforeAsOf, const char* close, std::optional<DateTime> createdAt = std::nullopt) {
    QuoteObservation q;
    q.assetId = "A";
    q.day = kAsOf.addDays(-daysBeforeAsOf);
    q.close = Decimal(close);
    q.currency = "USD";
    q.source = "yahoo";
    q.createdAt = createdAt;
    return q;
}

// The figure for closes 100, 110, 99 over span days. Two returns make the sample divisor n - 1
// equal to 1, so the sum of squares is already the variance. Over 90 days: 0.1419 × sqrt(730 / 90)
// = 0.4041.
double expected(double span) {
    const double l1 = std::log(1.1);
    const double l2 = std::log(0.9);
    const double m = (l1 + l2) / 2;
    const double variance = (l1 - m) * (l1 - m) + (l2 - m) * (l2 - m);
    return std::sqrt(variance) * std::sqrt(2 * 365 / span);
}

TEST(SymbolVolatility, TrailingYearOfLogReturns) {
    using S = SymbolVolatilityService;
    const auto v = S::analyze(kAsOf, {at(0, "99"), at(90, "100"), at(45, "110")});  // any order
    ASSERT_TRUE(v.volatility);
    EXPECT_NEAR(*v.volatility, 0.4041, 1e-4);
    EXPECT_NEAR(*v.volatility, expected(90), 1e-12);
    EXPECT_EQ(v.signature, "3:2024-04-01T00:00:00.000Z:2024-06-30T00:00:00.000Z:-");

    EXPECT_FALSE(S::analyze(kAsOf, {at(0, "99"), at(44, "110"), at(89, "100")}).volatility);  // 89 days
    // The span is long enough here; two quotes are one too few.
    EXPECT_FALSE(S::analyze(kAsOf, {at(0, "99"), at(300, "100")}).volatility);
    // Older than a year is left out; exactly a year still counts.
    EXPECT_FALSE(S::analyze(kAsOf, {at(0, "99"), at(45, "110"), at(366, "100")}).volatility);
    // The quote at 365 days sits on the window's first day and is kept, so the returns span the
    // whole 365 days.
    EXPECT_NEAR(*S::analyze(kAsOf, {at(0, "99"), at(182, "110"), at(365, "100")}).volatility, expected(365), 1e-12);
    const auto empty = S::analyze(kAsOf, {});
    EXPECT_EQ(empty.signature, "empty");
    EXPECT_FALSE(empty.volatility);
}

TEST(SymbolVolatility, KeepsTheDaysValueWhileTheQuotesLookTheSame) {
    testing::ScopedTimeZone pin("UTC");
    DateTime now = DateTime::local(2024, 6, 30, 9);
    // The lambda holds now by reference, so assigning to now later moves the service's clock.
    SymbolVolatilityService service([&] { return now; });
    const std::vector<QuoteObservation> quotes = {at(90, "100"), at(45, "110"), at(0, "99")};
    const auto first = service.volatilityFor(kAsOf, "A", quotes);
    ASSERT_TRUE(first);
    // A close changed in place leaves the signature alone: the day's stored value comes back, whatever
    // the as-of day.
    std::vector<QuoteObservation> changed = quotes;
    // The path 100, 130, 99 has a clearly different volatility, so getting the first figure back
    // shows that it was stored.
    changed[1].close = Decimal("130");
    EXPECT_EQ(service.volatilityFor(kAsOf.addDays(1), "A", changed), first);
    // A new creation time is a new signature.
    std::vector<QuoteObservation> edited = changed;
    // Built on the changed closes, so the recomputation picks up the 130 that the stored figure
    // had hidden.
    edited[2].createdAt = DateTime::utc(2024, 6, 30, 8);
    const auto recomputed = service.volatilityFor(kAsOf, "A", edited);
    EXPECT_NE(recomputed, first);
    EXPECT_EQ(service.volatilityFor(kAsOf, "A", edited), recomputed);
    // The next day the figure is computed again.
    now = DateTime::local(2024, 7, 1, 9);
    EXPECT_NE(service.volatilityFor(kAsOf, "A", changed), first);
}

}  // namespace
}  // namespace qv
