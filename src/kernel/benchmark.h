#pragma once

// The portfolio's cumulative return curve next to a benchmark asset's price return, both rebased
// to the first day they share.

#include <optional>
#include <string>
#include <vector>

#include "kernel/local_date.h"

namespace qv {

class KernelResult;

struct BenchmarkPortfolioPoint {
    LocalDate date;
    double cumulativeReturn = 0;
};

// One shared, priced day; the points are in ascending day order.
struct BenchmarkComparisonPoint {
    double portfolioReturn = 0;
    double benchmarkReturn = 0;

    bool operator==(const BenchmarkComparisonPoint&) const = default;
};

struct BenchmarkComparison {
    std::string benchmarkAssetId;
    std::vector<BenchmarkComparisonPoint> points;  // at least 2
    double portfolioReturn = 0;                    // of the last point
    double benchmarkReturn = 0;
};

// Nothing when no comparison can be made (unknown asset, fewer than 2 shared priced days, no
// price on the first shared day).
std::optional<BenchmarkComparison> buildBenchmarkComparison(const std::string& benchmarkAssetId,
                                                            const std::vector<BenchmarkPortfolioPoint>& portfolio,
                                                            const KernelResult& result);

}  // namespace qv
