#pragma once

#include "core/database/tables/fx_conflict_records.h"
#include "core/database/tables/fx_conflict_resolution_records.h"
#include "platform/state/provider.h"

#include <memory>
#include <vector>

namespace qv {

// The stored conflicts, newest day first.
extern const FutureProvider<std::vector<FxConflictRecord>> fxConflictsProvider;
// The 100 most recent repairs, newest first.
extern const FutureProvider<std::vector<FxConflictResolutionRecord>> fxConflictHistoryProvider;

}  // namespace qv
