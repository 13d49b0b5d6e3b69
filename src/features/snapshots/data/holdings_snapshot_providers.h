#pragma once

#include "core/database/tables/holdings_snapshot_records.h"
#include "platform/state/provider.h"

#include <vector>

namespace qv {

class ProviderContainer;

// The snapshots that are not deleted, newest day first.
extern const FutureProvider<std::vector<HoldingsSnapshotRecord>> holdingsSnapshotsProvider;

// Ends every change to snapshots: the holdings, this list, the kernel result and the summary are
// computed again.
void refreshHoldings(ProviderContainer& container);

}  // namespace qv
