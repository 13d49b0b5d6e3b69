#pragma once

// One canonical activity compiled into its economic event: action, cash effect, contribution,
// flow and attribution.

#include <vector>

#include "features/portfolio/domain/kernel/compile.h"

namespace qv {

// The event of the activity; its diagnostics are appended in the order action, cash, flow.
EconomicEvent compileActivity(const CanonicalFacts& facts, const CanonicalActivity& activity,
                              const KernelAccount& account, const TransferPair* pair,
                              std::vector<KernelDiagnostic>& diagnostics);
// The same, filled into `event`, a fresh EconomicEvent: a ledger's events are made where they lie.
// `accountId`, when given, is the account's id shared by its events.
void compileActivityInto(EconomicEvent& event, const CanonicalFacts& facts, const CanonicalActivity& activity,
                         const KernelAccount& account, const TransferPair* pair,
                         std::vector<KernelDiagnostic>& diagnostics, const SharedText* accountId = nullptr);

}  // namespace qv
