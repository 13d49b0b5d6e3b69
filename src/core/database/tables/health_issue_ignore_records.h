#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// Data-health issues the user chose to ignore; one row per kind and key.
#define QV_HEALTH_ISSUE_IGNORE_RECORDS(R, O) \
    R(Text, id)                              \
    R(Text, kind)                            \
    O(OptText, accountId)                    \
    O(OptText, assetId)                      \
    R(Text, key)                             \
    R(Time, ignoredAt)                       \
    O(OptText, reason)

QV_DB_TABLE(HealthIssueIgnoreRecordsTable, HealthIssueIgnoreRecord, HealthIssueIgnoreRecordsCompanion,
            QV_HEALTH_ISSUE_IGNORE_RECORDS)

}  // namespace qv
