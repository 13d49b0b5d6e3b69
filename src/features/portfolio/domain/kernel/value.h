#pragma once

// Daily valuation: every account's end-of-day snapshot valued in the account and the base
// currency, with value and basis statuses and the day's external flows, and the "@scope" series of
// the whole portfolio in the base currency.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "features/portfolio/domain/kernel/compile.h"
#include "features/portfolio/domain/kernel/kernel_records.h"
#include "features/portfolio/domain/kernel/progress.h"
#include "features/portfolio/domain/kernel/shared_parts_map.h"

namespace qv {

class ResolvedSurfaces;

inline constexpr const char* kScopeId = "@scope";

struct ValueBundle {
    InsertionOrderedMap<ValuationSeries> accountSeries;  // in the facts' account order
    ValuationSeries scope;                               // "@scope", base currency
    std::vector<KernelDiagnostic> diagnostics;           // in the order raised
};

struct ValueRequest {
    const CanonicalFacts* facts = nullptr;
    const CompiledLedger* ledger = nullptr;
    const ProjectionBundle* bundle = nullptr;
    const ResolvedSurfaces* surfaces = nullptr;
    // Also value holdings-tracked accounts (their series come from outside the projection).
    bool includeHoldings = false;
    // Threads that value accounts side by side; 0 lets a large run use the machine's cores. The
    // result is the same whatever the count.
    int maxThreads = 0;
    // Accounts not to value (see ProjectionRequest::legAccounts).
    const std::set<std::string>* legAccounts = nullptr;
};

// Progress is reported on the calling thread, in account order.
ValueBundle valuePortfolio(const ValueRequest& request, const KernelProgressCallback& onProgress = {});
// The same bundle (holdings-tracked accounts always skipped), with a checkpoint after every 200
// events of each flow pass, before every 20th snapshot of an account and every 50th portfolio day.
ValueBundle valuePortfolioAsync(const ValueRequest& request, YieldingKernelScheduler& scheduler,
                                const KernelProgressCallback& onProgress);

// The "@scope" series of account series put together outside one run (a cache, a merge of a refold):
// summed per day like aggregateSeries, but with the portfolio's own flows, in which a transfer
// between two of its accounts is no flow. The series a run over the same accounts gives (without its
// diagnostics).
ValuationSeries portfolioScopeSeries(const std::vector<const ValuationSeries*>& accountSeries,
                                     const CanonicalFacts& facts, const CompiledLedger& ledger,
                                     const ResolvedSurfaces& surfaces);
ValuationSeries portfolioScopeSeries(const InsertionOrderedMap<ValuationSeries>& accountSeries,
                                     const CanonicalFacts& facts, const CompiledLedger& ledger,
                                     const ResolvedSurfaces& surfaces);
ValuationSeries portfolioScopeSeries(const SharedPartsMap<ValuationSeries>& accountSeries, const CanonicalFacts& facts,
                                     const CompiledLedger& ledger, const ResolvedSurfaces& surfaces);

// The "@scope" series of the given account series, summed per day in the base currency; the flows
// are the accounts' own flows combined. No series give a series without points.
ValuationSeries aggregateSeries(const std::vector<const ValuationSeries*>& series, const std::string& baseCurrency);

}  // namespace qv
