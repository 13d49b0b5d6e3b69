/*
 * Checks counting, the two-row threshold and the lookup of a stored choice on rows built in
 * memory, without a database.
 */
#include "features/reports/domain/benchmark_candidates.h"

#include <gtest/gtest.h>

#include "core/database/quote_rows.h"
#include "core/text/number_text.h"

namespace qv {
namespace {

// Sets only the id, which the functions under test compare, and a symbol.
AssetRecord asset(const char* id) {
    AssetRecord a;
    a.id = id;
    a.symbol = id;
    return a;
}

QuoteRecord quote(const char* asset, int day) {
    QuoteRecord q;
    q.id = std::string(asset) + "-" + intText(day);
    q.assetId = asset;
    q.day = DateTime::fromEpochDay(day, true);
    q.close = Decimal("1");
    q.currency = "USD";
    return q;
}

// The counts cover each quoted id, even "z", which is no asset; only the candidate step, which
// walks the asset list, drops it. "d" is the reverse, an asset without quotes. The result order c,
// a follows the asset list, not the counts or the rows.
TEST(BenchmarkCandidates, AssetsWithTwoQuotesInTheirOwnOrder) {
    // "b" has one row, "c" two far apart, "a" three; "z" is quoted but no asset.
    const QuoteRows rows({quote("a", 1), quote("c", 1), quote("a", 2), quote("b", 5), quote("z", 1), quote("z", 2),
                          quote("a", 3), quote("c", 900)});
    const QuoteCounts counts = countQuotesPerAsset(rows);
    EXPECT_EQ(counts, (QuoteCounts{{"a", 3}, {"b", 1}, {"c", 2}, {"z", 2}}));
    const auto candidates = benchmarkCandidates({asset("c"), asset("b"), asset("a"), asset("d")}, counts);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].id, "c");
    EXPECT_EQ(candidates[1].id, "a");
    // With no counts at all, an asset is left out rather than treated as having enough rows.
    EXPECT_TRUE(benchmarkCandidates({asset("a")}, {}).empty());
}

TEST(BenchmarkCandidates, OnlyAStoredCandidateIsSelected) {
    const std::vector<AssetRecord> candidates = {asset("c"), asset("a")};
    EXPECT_EQ(selectedBenchmark(candidates, std::string("a"))->id, "a");
    EXPECT_FALSE(selectedBenchmark(candidates, std::string("b")));  // deleted, or fewer than two quotes
    EXPECT_FALSE(selectedBenchmark(candidates, std::nullopt));
}

}  // namespace
}  // namespace qv
