#pragma once

// Measures of many accounts of one result, as PortfolioKernel::performance gives and memoises them,
// for a page that measures every account: the result's disposals are looked up by account once for
// all of them, where each measure alone would walk them whole.

#include <memory>
#include <mutex>
#include <string>

#include "kernel/portfolio_kernel.h"

namespace qv {

struct DisposalIndex;

class AccountMeasures {
public:
    // The result outlives this object.
    explicit AccountMeasures(const KernelResult& result);
    ~AccountMeasures();
    AccountMeasures(const AccountMeasures&) = delete;
    AccountMeasures& operator=(const AccountMeasures&) = delete;

    // PortfolioKernel::performance(result, profile, accountId, options), under the same memo key.
    // Safe to call from several threads at once.
    std::shared_ptr<const PerformanceResult> performance(MeasureProfile profile, const std::string& accountId,
                                                         const PerformanceOptions& options) const;

private:
    const DisposalIndex& disposals() const;

    const KernelResult& result_;
    mutable std::once_flag indexed_;
    mutable std::unique_ptr<const DisposalIndex> index_;
};

}  // namespace qv
