#pragma once

#include "core/database/executor.h"
#include "core/time/date_time.h"

#include <string>

namespace qv::db {

// Marks the row `id` of the companion's table deleted, and updated, at `at`; the number of rows changed.
template <class Companion>
int softDeleteRow(Executor& ex, const std::string& id, const DateTime& at) {
    Companion c;
    c.updatedAt = at;
    c.deletedAt = at;
    return ex.update(c, "id = ?", {id});
}

}  // namespace qv::db
