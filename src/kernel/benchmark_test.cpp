/*
 * Checks the benchmark comparison on hand-built results. resultWith assembles a KernelResult
 * directly from quotes and rates without running the kernel, and curve supplies a portfolio whose
 * return is easy to work out by day number. The tests cover rebasing, currency conversion and the
 * inputs that give no comparison.
 */
#include "kernel/benchmark.h"

#include <gtest/gtest.h>

#include "kernel/portfolio_kernel.h"

namespace qv {
namespace {

LocalDate jan(int day) {
    return LocalDate::fromYmd(2024, 1, day);
}

// A result made of facts alone: quotes and rates are all the comparison reads.
KernelResult resultWith(const char* base, const char* quoteCurrency, std::vector<std::pair<int, const char*>> closes,
                        std::vector<std::pair<int, const char*>> rates = {}) {
    KernelResult::Parts parts;
    parts.facts.policy = KernelPolicy{base, jan(31), "UTC"};
    KernelAsset asset;
    asset.id = "IDX";
    asset.symbol = "IDX";
    asset.quoteCurrency = quoteCurrency;
    parts.facts.assets.put("IDX", asset);
    std::vector<QuoteObservation> quotes;
    for (auto [day, close] : closes) {
        QuoteObservation q;
        q.assetId = "IDX";
        q.day = jan(day);
        q.close = Decimal(close);
        q.currency = quoteCurrency;
        q.source = "yahoo";
        quotes.push_back(q);
    }
    parts.facts.quotes = quotes;
    std::vector<FxObservation> fx;
    // Rates run from the quote currency to the base, the direction in which the comparison
    // converts. With no rates given, only same-currency or minor-unit quotes can be priced.
    for (auto [day, rate] : rates) fx.push_back(FxObservation{quoteCurrency, base, jan(day), Decimal(rate), "ecb"});
    parts.facts.fxRates = fx;
    return KernelResult(std::move(parts));
}

// Both ends are included and day n has a return of 0.01 × n, so two points that are k days apart
// differ by 0.01 × k.
std::vector<BenchmarkPortfolioPoint> curve(int from, int to) {
    std::vector<BenchmarkPortfolioPoint> out;
    for (int day = from; day <= to; ++day) out.push_back({jan(day), 0.01 * day});
    return out;
}

// The curve covers days 1 to 10 but quotes exist on 2, 4 and 6, so day 2 is the base and three
// points remain. The benchmark gives 16.50 ÷ 15.00 − 1 = 0.1 and 12.00 ÷ 15.00 − 1 = −0.2.
TEST(Benchmark, RebasesBothOnTheFirstSharedDayInMajorUnits) {
    // Pence: 1500 → 1650 → 1200 is 15.00 → 16.50 → 12.00 GBP, no rate needed.
    const KernelResult result = resultWith("GBP", "GBp", {{2, "1500"}, {4, "1650"}, {6, "1200"}});
    const auto c = buildBenchmarkComparison("IDX", curve(1, 10), result);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->points.size(), 3u);
    EXPECT_DOUBLE_EQ(c->points[0].portfolioReturn, 0.0);
    EXPECT_DOUBLE_EQ(c->points[0].benchmarkReturn, 0.0);
    EXPECT_DOUBLE_EQ(c->points[1].portfolioReturn, 0.04 - 0.02);  // a difference, not a ratio of growth
    EXPECT_DOUBLE_EQ(c->points[1].benchmarkReturn, 0.1);
    EXPECT_DOUBLE_EQ(c->benchmarkReturn, -0.2);
    EXPECT_DOUBLE_EQ(c->portfolioReturn, 0.06 - 0.02);
    EXPECT_EQ(c->benchmarkAssetId, "IDX");
}

// The closes are worth 10 × 7 = 70 and 11 × 7.7 = 84.7 CNY. Using one rate for both days would
// give 0.1 instead of 0.21.
TEST(Benchmark, ConvertsAtTheQuoteDaysRate) {
    const KernelResult result = resultWith("CNY", "USD", {{2, "10"}, {4, "11"}}, {{2, "7"}, {4, "7.7"}});
    const auto c = buildBenchmarkComparison("IDX", curve(1, 10), result);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->benchmarkReturn, 0.21, 1e-12);  // 77 ÷ 70 × 1.1 − 1
}

// Each case stops at a different check: unknown asset, a single portfolio point, a single shared
// day (day 4), no base-currency price on the first shared day, and a single quote.
TEST(Benchmark, NothingWhenNoComparisonCanBeMade) {
    const KernelResult gbp = resultWith("GBP", "GBP", {{2, "10"}, {4, "11"}});
    EXPECT_FALSE(buildBenchmarkComparison("NONE", curve(1, 10), gbp));
    EXPECT_FALSE(buildBenchmarkComparison("IDX", curve(1, 1), gbp));
    EXPECT_FALSE(buildBenchmarkComparison("IDX", curve(3, 10), gbp));  // one shared day
    const KernelResult noRate = resultWith("CNY", "USD", {{2, "10"}, {4, "11"}});
    EXPECT_FALSE(buildBenchmarkComparison("IDX", curve(1, 10), noRate));
    const KernelResult oneQuote = resultWith("GBP", "GBP", {{2, "10"}});
    EXPECT_FALSE(buildBenchmarkComparison("IDX", curve(1, 10), oneQuote));
}

}  // namespace
}  // namespace qv
