#pragma once

#include "core/database/tables/lot_disposal_records.h"
#include "core/database/tables/lot_records.h"
#include "platform/state/provider.h"

#include <memory>
#include <vector>

namespace qv {

// Every tax lot the projection holds, exhausted ones too, oldest first. Shared: a large ledger has tens of
// thousands, which the UI thread should not copy when they arrive (never null). Read again after every
// write of the lots while the page watches them.
using SharedLots = std::shared_ptr<const std::vector<LotRecord>>;
extern const StreamProvider<SharedLots> allLotsProvider;
// The 200 most recent realized disposals, newest first, read again after every write of them.
extern const StreamProvider<std::vector<LotDisposalRecord>> allDisposalsProvider;

}  // namespace qv
