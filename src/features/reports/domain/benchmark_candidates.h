#pragma once

// Which assets can serve as the performance benchmark, and which one is chosen. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/database/tables/asset_records.h"

namespace qv {

class QuoteRows;
struct BenchmarkPortfolioPoint;
struct PerformancePoint;

// Live quote rows per asset id, whatever their day or source.
using QuoteCounts = std::unordered_map<std::string, std::int64_t>;

// The rows counted one by one; the database gives the same counts with one grouped query.
QuoteCounts countQuotesPerAsset(const QuoteRows& rows);

// The assets, in their given order, that have at least two quote rows.
std::vector<AssetRecord> benchmarkCandidates(const std::vector<AssetRecord>& assets, const QuoteCounts& counts);

// The candidate with the stored id; none without a stored id or when it names no candidate.
std::optional<AssetRecord> selectedBenchmark(const std::vector<AssetRecord>& candidates,
                                             const std::optional<std::string>& storedId);

// The portfolio's return curve as the comparison reads it.
std::vector<BenchmarkPortfolioPoint> benchmarkPortfolioPoints(const std::vector<PerformancePoint>& points);

}  // namespace qv
