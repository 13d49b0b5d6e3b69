#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qv {

// The annualized volatility of log returns that span `days` days in all: the sample standard deviation
// scaled by sqrt(n · daysPerYear / days). Absent with fewer than two returns, no days, or a result that
// is not finite.
std::optional<double> annualizedLogVolatility(const std::vector<double>& logs, std::int64_t days, double daysPerYear);

}  // namespace qv
