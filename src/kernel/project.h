#pragma once

// Projection: replays the compiled ledger against one book per account, day by day up to the as-of
// day, and returns the final books, the end-of-day snapshots, monthly keyframes, the realized
// disposals and the activities that could not be applied.

#include <functional>
#include <set>
#include <string>

#include "kernel/compile.h"
#include "kernel/kernel_records.h"
#include "kernel/progress.h"

namespace qv {

class ResolvedSurfaces;

using KernelLogCallback = std::function<void(const std::string&)>;

struct ProjectionRequest {
    const CanonicalFacts* facts = nullptr;
    const CompiledLedger* ledger = nullptr;
    const ResolvedSurfaces* surfaces = nullptr;
    // Daily snapshots, keyframes and the 30-year limit; without, only the final books.
    bool includeValuation = true;
    // Incremental runs: books to start from, and the first day to replay, per account.
    InsertionOrderedMap<AccountState> seedStates;
    InsertionOrderedMap<LocalDate> startDates;
    // Accounts whose activities are in the facts only so that the projected accounts' transfer legs
    // find their other legs (pairing and flow boundary as in a run over every account); they get no
    // book and none of their events is applied. A security leg whose lots come from such an account
    // is received at its transfer value, so a refold takes such a partner in whole.
    std::set<std::string> legAccounts;
};

ProjectionBundle projectLedger(const ProjectionRequest& request, const KernelLogCallback& log,
                               const KernelProgressCallback& onProgress);
// The same bundle, giving the scheduler a checkpoint every 20 days (every 50 events without
// snapshots); the log is optional.
ProjectionBundle projectLedgerAsync(const ProjectionRequest& request, YieldingKernelScheduler& scheduler,
                                    const KernelLogCallback& log, const KernelProgressCallback& onProgress);

// The end-of-day snapshot of a book (no sharing with earlier snapshots).
DailyAccountSnapshot snapshotOf(const AccountState& book, LocalDate date);

}  // namespace qv
