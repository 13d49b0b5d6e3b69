/*
 * Defines the import issue table, indexed by run and row number; several issues may share one row.
 */
#include "core/database/tables/import_issue_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(ImportIssueRecordsTable, ImportIssueRecord, ImportIssueRecordsCompanion, import_issue_records,
                 QV_IMPORT_ISSUE_RECORDS, .indexes = {{18, "import_issue_run_row", false, {"run_id", "row_number"}}})
}  // namespace qv
