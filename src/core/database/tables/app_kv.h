#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// Settings that travel with the data: one text value per key.
#define QV_APP_KV(R, O) \
    R(Text, key)        \
    R(Text, value)      \
    O(Time, updatedAt, dflt("(CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))"))

QV_DB_TABLE(AppKvTable, AppKvData, AppKvCompanion, QV_APP_KV)

}  // namespace qv
