/*
 * Defines the projection state table, keyed by scope, so a second write for a scope must replace
 * or update its row.
 */
#include "core/database/tables/projection_state_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(ProjectionStateRecordsTable, ProjectionStateRecord, ProjectionStateRecordsCompanion,
                 projection_state_records, QV_PROJECTION_STATE_RECORDS, .primaryKey = {"scope"}, .indexes = {})
}  // namespace qv
