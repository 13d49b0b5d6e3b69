#pragma once

// One canonical activity compiled into its economic event: action, cash effect, contribution,
// flow and attribution.

#include <vector>

#include "kernel/compile.h"

namespace qv {

// The event of the activity; its diagnostics are appended in the order action, cash, flow.
EconomicEvent compileActivity(const CanonicalFacts& facts, const CanonicalActivity& activity,
                              const KernelAccount& account, const TransferPair* pair,
                              std::vector<KernelDiagnostic>& diagnostics);
// Texts an event shares with the other events of a ledger; each one absent is made for the event.
struct SharedEventTexts {
    const SharedText* accountId = nullptr;     // the activity's account
    const SharedText* assetId = nullptr;       // the activity's asset
    const SharedText* pairKey = nullptr;       // its pair's key
    const SharedText* counterparty = nullptr;  // the account at the other end of its pair
    const SharedText* currency = nullptr;      // the activity's currency
};

// The same, filled into `event`, a fresh EconomicEvent: a ledger's events are made where they lie.
void compileActivityInto(EconomicEvent& event, const CanonicalFacts& facts, const CanonicalActivity& activity,
                         const KernelAccount& account, const TransferPair* pair,
                         std::vector<KernelDiagnostic>& diagnostics, const SharedEventTexts& texts = {});

}  // namespace qv
