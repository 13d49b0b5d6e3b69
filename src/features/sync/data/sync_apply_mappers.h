#pragma once

#include "core/database/table_info.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>

#include <string>
#include <string_view>

namespace qv {

class Clock;
struct SyncApplyEvent;
namespace db {
class AppDatabase;
class Executor;
}  // namespace db

// The decoded payload of a remote upsert; a text that is not one JSON object fails (the whole batch with it).
nlohmann::json decodeSyncPayload(std::string_view payload);
// The compact JSON text of a decoded payload, numbers as their source text.
std::string decodedSyncPayloadText(const nlohmann::json& payload);

// Writes the row an upsert event carries, by its kind: every column from the payload (defaults for what is
// missing or unreadable, texts as received without the length rules of local edits), as
// INSERT … ON CONFLICT(id) DO UPDATE, so that no row is ever deleted and
// re-inserted (which would cascade to its quotes, positions or assignments). A holdings snapshot replaces its
// positions and balances with the payload's lists.
void writeSyncUpsert(db::Executor& ex, db::AppDatabase& db, const Clock& clock, const SyncApplyEvent& event);
// The row a single-row upsert writes: its table and every column, as writeSyncUpsert writes them. Nothing for
// the kinds that write several rows or through a repository (holdings snapshots, app preferences). Touches no
// database, so it can be built on another thread.
struct SyncUpsertRow {
    const db::TableInfo* table = nullptr;
    db::ColumnValues values;
};
std::optional<SyncUpsertRow> syncUpsertRow(const SyncApplyEvent& event, const nlohmann::json& payload);

// The same with the event's payload decoded already (by decodeSyncPayload).
void writeSyncUpsert(db::Executor& ex, db::AppDatabase& db, const Clock& clock, const SyncApplyEvent& event,
                     const nlohmann::json& payload);

}  // namespace qv
