#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// One row per import run: where it came from, its state and its counters.
#define QV_IMPORT_RUN_RECORDS(R, O)                        \
    R(Text, id)                                            \
    O(Text, source, dflt("'csv'"))                         \
    O(OptText, fileName)                                   \
    O(OptText, fileHash)                                   \
    O(OptText, accountId, ref("account_records", SetNull)) \
    O(Text, status, dflt("'running'"))                     \
    O(Int, totalRows, dflt("0"))                           \
    O(Int, validRows, dflt("0"))                           \
    O(Int, errorRows, dflt("0"))                           \
    O(Int, duplicateRows, dflt("0"))                       \
    R(Time, startedAt)                                     \
    O(OptTime, finishedAt)                                 \
    O(OptText, error)

QV_DB_TABLE(ImportRunRecordsTable, ImportRunRecord, ImportRunRecordsCompanion, QV_IMPORT_RUN_RECORDS)

// One row per data row of a run: accepted or not, why, the raw cells and the parsed draft.
#define QV_IMPORT_RUN_ROW_RECORDS(R, O)                \
    R(Text, id)                                        \
    R(Text, runId, ref("import_run_records", Cascade)) \
    R(Int, rowNumber)                                  \
    O(Bool, isValid, dflt("0"))                        \
    O(Bool, needsReview, dflt("0"))                    \
    O(OptText, error)                                  \
    O(OptText, duplicateOf)                            \
    O(OptText, sourceValuesJson)                       \
    O(OptText, draftJson)                              \
    O(OptText, acceptedActivityId)

QV_DB_TABLE(ImportRunRowRecordsTable, ImportRunRowRecord, ImportRunRowRecordsCompanion, QV_IMPORT_RUN_ROW_RECORDS)

}  // namespace qv
