/*
 * Defines the ignored-issue table; the unique index on kind and key rejects a second row for the
 * same issue.
 */
#include "core/database/tables/health_issue_ignore_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(HealthIssueIgnoreRecordsTable, HealthIssueIgnoreRecord, HealthIssueIgnoreRecordsCompanion,
                 health_issue_ignore_records, QV_HEALTH_ISSUE_IGNORE_RECORDS,
                 .indexes = {{28, "health_issue_ignore_key", true, {"kind", "key"}}})
}  // namespace qv
