/*
 * Counts quote rows per asset, keeps the assets with enough of them and looks up the stored choice
 * among those. It also copies the dates and cumulative returns of a performance curve into the
 * points a benchmark comparison takes.
 */
#include "features/reports/domain/benchmark_candidates.h"

#include "core/database/quote_rows.h"
#include "kernel/benchmark.h"
#include "kernel/performance_result.h"

namespace qv {

QuoteCounts countQuotesPerAsset(const QuoteRows& rows) {
    // By the list's shared text keys: one map entry per asset rather than one lookup per row.
    std::vector<std::int64_t> byKey(rows.textKeys(), 0);
    // The key indexes the vector directly, so it must be below textKeys().
    for (const QuoteView& q : rows) ++byKey[q.assetKey()];
    QuoteCounts counts;
    // The first row of an asset moves its whole total into the map and zeroes the slot, so later
    // rows skip. For rows a, c, a the totals 2 and 1 are written at the first two rows, and the
    // third finds 0.
    for (const QuoteView& q : rows) {
        auto& n = byKey[q.assetKey()];
        if (n == 0) continue;
        counts[q.assetId()] += n;
        n = 0;
    }
    return counts;
}

std::vector<AssetRecord> benchmarkCandidates(const std::vector<AssetRecord>& assets, const QuoteCounts& counts) {
    std::vector<AssetRecord> out;
    for (const AssetRecord& a : assets) {
        const auto it = counts.find(a.id);
        if (it != counts.end() && it->second >= 2) out.push_back(a);
    }
    return out;
}

std::optional<AssetRecord> selectedBenchmark(const std::vector<AssetRecord>& candidates,
                                             const std::optional<std::string>& storedId) {
    if (!storedId) return std::nullopt;
    for (const AssetRecord& a : candidates)
        if (a.id == *storedId) return a;
    return std::nullopt;
}

std::vector<BenchmarkPortfolioPoint> benchmarkPortfolioPoints(const std::vector<PerformancePoint>& points) {
    std::vector<BenchmarkPortfolioPoint> out;
    out.reserve(points.size());
    for (const PerformancePoint& p : points) out.push_back({p.date, p.cumulativeReturn});
    return out;
}

}  // namespace qv
