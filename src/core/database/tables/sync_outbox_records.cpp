/*
 * Defines the outbox table; an index on status, then created_at, fits reading the events of one
 * status in creation order.
 */
#include "core/database/tables/sync_outbox_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(SyncOutboxRecordsTable, SyncOutboxRecord, SyncOutboxRecordsCompanion, sync_outbox_records,
                 QV_SYNC_OUTBOX_RECORDS,
                 .indexes = {{24, "sync_outbox_status_created", false, {"status", "created_at"}}})
}  // namespace qv
