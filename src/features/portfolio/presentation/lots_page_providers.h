#pragma once

#include "core/database/tables/lot_disposal_records.h"
#include "core/database/tables/lot_records.h"
#include "platform/state/provider.h"

#include <memory>
#include <vector>

namespace qv {

// Every tax lot the projection holds, exhausted ones too, oldest first. Shared: a large ledger has tens of
// thousands, which the UI thread should not copy when they arrive (never null).
using SharedLots = std::shared_ptr<const std::vector<LotRecord>>;
extern const FutureProvider<SharedLots> allLotsProvider;
// The 200 most recent realized disposals, newest first.
extern const FutureProvider<std::vector<LotDisposalRecord>> allDisposalsProvider;

}  // namespace qv
