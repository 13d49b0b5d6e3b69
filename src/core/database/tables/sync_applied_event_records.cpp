/*
 * Defines the applied event table; event_id as primary key keeps an event from being recorded
 * twice, and seq is indexed but may repeat.
 */
#include "core/database/tables/sync_applied_event_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(SyncAppliedEventRecordsTable, SyncAppliedEventRecord, SyncAppliedEventRecordsCompanion,
                 sync_applied_event_records, QV_SYNC_APPLIED_EVENT_RECORDS, .primaryKey = {"event_id"},
                 .indexes = {{26, "sync_applied_event_seq", false, {"seq"}}})
}  // namespace qv
