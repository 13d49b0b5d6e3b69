#pragma once

#include "platform/state/provider.h"

namespace qv {

// True while a quote sync runs; the quote sync controller sets and clears it. The projection serves its
// last result meanwhile, and the coordinator stays suspended.
extern const StateProvider<bool> syncInProgressProvider;

// Completes at once when no quote sync runs, otherwise the first time the flag is cleared (also when
// the run failed). The value carries nothing.
extern const FutureProvider<bool> syncIdleProvider;

}  // namespace qv
