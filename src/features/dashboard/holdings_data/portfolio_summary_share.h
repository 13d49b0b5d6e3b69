#pragma once

// The holdings, weight and data overview builders all start from the portfolio summary of the same
// kernel result; building it costs far more than any of them, so it is built once per result and
// account set and shared.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace qv {

class KernelResult;
struct PortfolioSummary;

using SummaryAccountFilter = std::optional<std::set<std::string>>;
// The summary of the result under the given account filter.
using PortfolioSummarySource = std::function<std::shared_ptr<const PortfolioSummary>(const SummaryAccountFilter&)>;

// Builds a fresh summary on each call.
PortfolioSummarySource freshPortfolioSummaries(const KernelResult& result);

// Summaries kept while the result lives: the first caller for a filter builds it, later ones (on any
// thread) get the same one. Entries of results that died are dropped on the next call.
PortfolioSummarySource sharedPortfolioSummaries(const std::shared_ptr<const KernelResult>& result);

}  // namespace qv
