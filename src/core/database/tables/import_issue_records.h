#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// One row per problem found in a data row of an import run; row_id names its run row by convention.
#define QV_IMPORT_ISSUE_RECORDS(R, O)                  \
    R(Text, id)                                        \
    R(Text, runId, ref("import_run_records", Cascade)) \
    O(OptText, rowId)                                  \
    R(Int, rowNumber)                                  \
    R(Text, code)                                      \
    O(OptText, field)                                  \
    O(OptText, message)                                \
    R(Time, createdAt)

QV_DB_TABLE(ImportIssueRecordsTable, ImportIssueRecord, ImportIssueRecordsCompanion, QV_IMPORT_ISSUE_RECORDS)

}  // namespace qv
