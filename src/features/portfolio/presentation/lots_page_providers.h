#pragma once

#include "core/database/tables/lot_disposal_records.h"
#include "core/database/tables/lot_records.h"
#include "platform/state/provider.h"

#include <vector>

namespace qv {

// Every tax lot the projection holds, exhausted ones too, oldest first.
extern const FutureProvider<std::vector<LotRecord>> allLotsProvider;
// The 200 most recent realized disposals, newest first.
extern const FutureProvider<std::vector<LotDisposalRecord>> allDisposalsProvider;

}  // namespace qv
