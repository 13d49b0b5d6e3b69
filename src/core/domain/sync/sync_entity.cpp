/*
 * Defines the tables for the sync enums and the parse functions that search them. Each parser
 * looks its text up in the table of its own enum and passes the absent result straight through, so
 * callers decide what unknown text means.
 */
#include "core/domain/sync/sync_entity.h"

#include "core/domain/enum_table.h"

namespace qv {
namespace {

// Written out by hand because the enumerator remove needs the text "delete".
constexpr std::array<EnumEntry<SyncOperation>, 2> kOperations{{
    {SyncOperation::upsert, "upsert", "upsert"},
    {SyncOperation::remove, "delete", "delete"},
}};

}  // namespace

QV_STORED_ENUM_TABLE(SyncEntity, QV_SYNC_ENTITIES, kEntities, allSyncEntities, wireName)
std::optional<SyncEntity> syncEntityTryParse(std::optional<std::string_view> text) {
    return enum_table::find(kEntities, text);
}

QV_ENUM_TABLE(SyncOperation, kOperations, allSyncOperations, wireName)
std::optional<SyncOperation> syncOperationTryParse(std::optional<std::string_view> text) {
    return enum_table::find(kOperations, text);
}

QV_STORED_ENUM_TABLE(SyncOutboxStatus, QV_SYNC_OUTBOX_STATUSES, kStatuses, allSyncOutboxStatuses, wireName)
std::optional<SyncOutboxStatus> syncOutboxStatusTryParse(std::optional<std::string_view> text) {
    return enum_table::find(kStatuses, text);
}

}  // namespace qv
