/*
 * Defines the sync metadata table, keyed by entity and entity_id together, so the same id may
 * appear under different entities.
 */
#include "core/database/tables/sync_entity_meta_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(SyncEntityMetaRecordsTable, SyncEntityMetaRecord, SyncEntityMetaRecordsCompanion,
                 sync_entity_meta_records, QV_SYNC_ENTITY_META_RECORDS, .primaryKey = {"entity", "entity_id"},
                 .indexes = {})
}  // namespace qv
