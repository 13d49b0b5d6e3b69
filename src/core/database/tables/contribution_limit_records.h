#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// Rows are edited in place and deleted softly (deleted_at set, the row kept), so the columns end
// with the edit stamps.
#define QV_CONTRIBUTION_LIMIT_RECORDS(R, O)              \
    R(Text, id)                                          \
    R(Text, accountId, ref("account_records", Restrict)) \
    R(Text, name, len(1, 64))                            \
    R(Time, periodStart)                                 \
    R(Time, periodEnd)                                   \
    R(Dec, limitAmount)                                  \
    R(Text, currency, len(3, 8))                         \
    O(OptText, notes)                                    \
    QV_DB_EDIT_STAMPS(R, O)

QV_DB_TABLE(ContributionLimitRecordsTable, ContributionLimitRecord, ContributionLimitRecordsCompanion,
            QV_CONTRIBUTION_LIMIT_RECORDS)

}  // namespace qv
