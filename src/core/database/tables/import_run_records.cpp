/*
 * Defines both import tables, the runs and their rows, each with its own non-unique index.
 */
#include "core/database/tables/import_run_records.h"

#include "core/database/table_impl.h"

namespace qv {
// An index on started_at lets runs be read in time order without a sort.
QV_DB_TABLE_IMPL(ImportRunRecordsTable, ImportRunRecord, ImportRunRecordsCompanion, import_run_records,
                 QV_IMPORT_RUN_RECORDS, .indexes = {{16, "import_run_started", false, {"started_at"}}})
QV_DB_TABLE_IMPL(ImportRunRowRecordsTable, ImportRunRowRecord, ImportRunRowRecordsCompanion, import_run_row_records,
                 QV_IMPORT_RUN_ROW_RECORDS, .indexes = {{17, "import_run_row_run", false, {"run_id"}}})
}  // namespace qv
