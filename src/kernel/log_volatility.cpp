/*
 * Measures how far log returns scatter around their mean and scales the result to a year.
 */
#include "kernel/log_volatility.h"

#include <cmath>

namespace qv {

std::optional<double> annualizedLogVolatility(const std::vector<double>& logs, std::int64_t days, double daysPerYear) {
    if (logs.size() < 2 || days <= 0) return std::nullopt;
    const double n = static_cast<double>(logs.size());
    double mean = 0;
    for (double l : logs) mean += l;
    mean /= n;
    double sq = 0;
    for (double l : logs) sq += (l - mean) * (l - mean);
    const double variance = sq / (n - 1);
    if (variance < 0) return std::nullopt;
    // n / days is the number of returns per day: 5 returns over 10 days at 250 days a year scale
    // by sqrt(125).
    const double v = std::sqrt(variance) * std::sqrt(n * daysPerYear / static_cast<double>(days));
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace qv
