#pragma once

// Pairing of the two legs of a transfer, an exchange inside one account, or a conversion of one
// security into another. Groups that do not form a valid pair become warnings and their legs stay
// unpaired.

#include <vector>

#include "kernel/compile.h"

namespace qv {

// Transfer groups by their group id, in the order of their first member.
std::vector<TransferPair> resolveTransferPairs(const CanonicalFacts& facts, std::vector<KernelDiagnostic>& diagnostics);
// Conversion groups under "conv:" + group id, or an automatic key per account and day.
std::vector<TransferPair> resolveConversionPairs(const CanonicalFacts& facts,
                                                 std::vector<KernelDiagnostic>& diagnostics);

}  // namespace qv
