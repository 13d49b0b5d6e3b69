#pragma once

// Daily valuation: every account's end-of-day snapshot valued in the account and the base
// currency, with value and basis statuses and the day's external flows, and the "@scope" series of
// the whole portfolio in the base currency.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/compile.h"
#include "kernel/kernel_records.h"
#include "kernel/progress.h"
#include "kernel/shared_parts_map.h"
#include "kernel/text_map.h"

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

// Per account, by epoch day, what its events add to the portfolio's own flows (a transfer between two
// of its accounts adds nothing). Combined per day over the accounts they are the flows of the "@scope"
// series: a refold makes again only the shares of the accounts it replays.
struct PortfolioFlowShares {
    TextMap<std::unordered_map<std::int64_t, DailyFlow>> byAccount;
};

// The shares of the facts' accounts, or of those in `accounts`, from each one's day in `from` on
// (from its first event when it has none there).
PortfolioFlowShares portfolioFlowShares(const CanonicalFacts& facts, const CompiledLedger& ledger,
                                        const ResolvedSurfaces& surfaces,
                                        const std::set<std::string>* accounts = nullptr,
                                        const InsertionOrderedMap<LocalDate>* from = nullptr);
// The portfolio's flows by day: the shares of the given accounts combined.
std::map<std::int64_t, DailyFlow> combinedFlows(const PortfolioFlowShares& shares,
                                                const std::vector<std::string>& accountIds);
// portfolioScopeSeries with the portfolio's flows already made.
ValuationSeries portfolioScopeSeries(const SharedPartsMap<ValuationSeries>& accountSeries,
                                     const std::string& baseCurrency, const std::map<std::int64_t, DailyFlow>& flows);

// The "@scope" series of the given account series, summed per day in the base currency; the flows
// are the accounts' own flows combined. No series give a series without points.
ValuationSeries aggregateSeries(const std::vector<const ValuationSeries*>& series, const std::string& baseCurrency);

}  // namespace qv
