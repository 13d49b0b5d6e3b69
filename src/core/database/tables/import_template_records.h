#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// Saved import templates: parse settings and column mapping under a name (names may repeat).
#define QV_IMPORT_TEMPLATE_RECORDS(R, O)                   \
    R(Text, id)                                            \
    R(Text, name)                                          \
    R(Text, configJson)                                    \
    O(OptText, accountId, ref("account_records", SetNull)) \
    R(Time, createdAt)                                     \
    R(Time, updatedAt)

QV_DB_TABLE(ImportTemplateRecordsTable, ImportTemplateRecord, ImportTemplateRecordsCompanion,
            QV_IMPORT_TEMPLATE_RECORDS)

}  // namespace qv
