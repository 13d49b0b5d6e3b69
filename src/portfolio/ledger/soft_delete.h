#pragma once

// Rows of the ledger are never removed: a delete stamps them, so that sync can tell the peers.
#include "core/database/executor.h"
#include "core/time/date_time.h"

#include <string_view>

namespace qv {

// Marks the rows that match `where` as deleted at `now`, which is also their update time.
template <class Companion>
void markDeleted(db::Executor& ex, const DateTime& now, std::string_view where, const db::SqlArgs& args) {
    Companion c;
    c.updatedAt = now;
    c.deletedAt = now;
    ex.update(c, where, args);
}

}  // namespace qv
