/*
 * Sets a portfolio's cumulative return curve beside the price return of one benchmark asset.
 * Quotes and portfolio points are each keyed by epoch day and intersected, and priceBase turns
 * each shared day's close into the base currency before it is measured against the first shared
 * day. Too little data at any stage gives nullopt.
 */
#include "kernel/benchmark.h"

#include <map>

#include "core/money/currency_rules.h"
#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"

namespace qv {

namespace {

// Minor units are scaled first, because the normalized code no longer shows them: 1500 GBp becomes
// 15 GBP. The result is empty when the conversion finds no rate for the quote's day.
std::optional<Decimal> priceBase(const KernelResult& result, const QuoteObservation& quote, const std::string& base) {
    Decimal close = quote.close;
    if (isMinorUnit(quote.currency.view())) {
        close = divideDecimal(close, Decimal(minorUnitMultiplier(quote.currency.view())), kInverseRateScale);
    }
    const std::string currency = normalizeCurrencyCode(quote.currency.view());
    if (currency == base) return close;
    return result.surfaces().fx.convert(close, currency, base, quote.day);
}

}  // namespace

std::optional<BenchmarkComparison> buildBenchmarkComparison(const std::string& benchmarkAssetId,
                                                            const std::vector<BenchmarkPortfolioPoint>& portfolio,
                                                            const KernelResult& result) {
    const CanonicalFacts& facts = result.facts();
    if (!facts.assets.contains(benchmarkAssetId) || portfolio.size() < 2) return std::nullopt;
    std::map<std::int64_t, const QuoteObservation*> quotes;
    for (const QuoteObservation& q : facts.quotes) {
        // Several quotes on one day collapse to the last in list order. The pointers refer into
        // the result's facts.
        if (q.assetId == benchmarkAssetId) quotes[q.day.epochDay()] = &q;
    }
    if (quotes.size() < 2) return std::nullopt;
    std::map<std::int64_t, double> curve;
    for (const BenchmarkPortfolioPoint& p : portfolio) curve[p.date.epochDay()] = p.cumulativeReturn;
    std::vector<std::int64_t> shared;
    for (const auto& [day, value] : curve) {
        if (quotes.count(day)) shared.push_back(day);
    }
    if (shared.size() < 2) return std::nullopt;

    const std::string& base = facts.policy.baseCurrency;
    const double a = curve[shared.front()];
    const auto p0 = priceBase(result, *quotes[shared.front()], base);
    // Later prices are divided by this one, so it must exist and be above zero.
    if (!p0 || p0->sign() <= 0) return std::nullopt;
    BenchmarkComparison out;
    out.benchmarkAssetId = benchmarkAssetId;
    for (std::int64_t day : shared) {
        const auto price = priceBase(result, *quotes[day], base);
        // An unpriced day is dropped, so the count is checked again after the loop.
        if (!price) continue;
        // A plain difference of the cumulative returns, as the reports page shows it.
        out.points.push_back({curve[day] - a, (divideDecimal(*price, *p0) - Decimal(1)).toDouble()});
    }
    if (out.points.size() < 2) return std::nullopt;
    out.portfolioReturn = out.points.back().portfolioReturn;
    out.benchmarkReturn = out.points.back().benchmarkReturn;
    return out;
}

}  // namespace qv
