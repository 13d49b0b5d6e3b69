#pragma once

#include "core/database/shared_rows.h"
#include "core/database/tables/activity_records.h"

namespace qv {

// The live activities as one shared read: the whole ledger travels by pointer.
using ActivityRows = SharedRows<ActivityRecord>;

}  // namespace qv
