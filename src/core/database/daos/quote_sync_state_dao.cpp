/*
 * Stores the sync state of an asset with two kinds of write. The stamp after a good sync is a
 * plain update through a companion, which touches existing rows only. The failure, data source and
 * profile stamps are raw inserts that turn into updates when the asset already has a row, and they
 * share one column list. Those raw statements name the table they change themselves, the same name
 * the watch is bound to. Each of these stamps reads the clock once, so the times within one write
 * agree.
 */
#include "core/database/daos/quote_sync_state_dao.h"

#include "core/database/database_log.h"
#include "core/database/value_codec.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"

namespace qv::db {

namespace {

// A new row takes these values; an existing row keeps every column the statement does not set.
constexpr const char* kInsertColumns =
    "INSERT INTO quote_sync_state_records (asset_id, position_closed_date, last_synced_at, data_source, "
    "sync_priority, error_count, last_error, profile_enriched_at, created_at, updated_at) ";

// A free function, so that the one-time read and the watch run the same query.
std::vector<QuoteSyncStateRecord> all(Executor& ex) {
    return ex.selectRows<QuoteSyncStateRecord>();
}

}  // namespace

QuoteSyncStateDao::QuoteSyncStateDao(AppDatabase& db) : QuoteSyncStateDao(db, systemClock()) {}
// Both arguments are kept as references, so the database and the clock must outlive this object.
QuoteSyncStateDao::QuoteSyncStateDao(AppDatabase& db, const Clock& clock) : db_(db), clock_(clock) {}

std::vector<QuoteSyncStateRecord> QuoteSyncStateDao::getAll(Executor& ex) const {
    return all(ex);
}

WatchHandle QuoteSyncStateDao::watchAll(std::function<void(const std::vector<QuoteSyncStateRecord>&)> onData,
                                        std::function<void(const std::exception_ptr&)> onError) const {
    return db_.watch<std::vector<QuoteSyncStateRecord>>(all, {QuoteSyncStateRecordsTable::info().name()},
                                                        std::move(onData), std::move(onError));
}

// The upserts below use asset_id as their conflict target, which SQLite accepts only for a unique
// column, so at most one row matches.
std::optional<QuoteSyncStateRecord> QuoteSyncStateDao::getByAssetId(Executor& ex, const std::string& assetId) const {
    return ex.selectOne<QuoteSyncStateRecord>("WHERE asset_id = ?", {assetId});
}

void QuoteSyncStateDao::upsert(Executor& ex, const QuoteSyncStateRecordsCompanion& c) const {
    ex.upsert(c);
}

void QuoteSyncStateDao::updateAfterSync(Executor& ex, const std::string& assetId) const {
    const DateTime now = clock_.nowUtc();
    QuoteSyncStateRecordsCompanion c;
    c.lastSyncedAt = now;
    c.errorCount = std::int64_t{0};
    // Assigning nullopt writes NULL and clears the message; a field never assigned, such as the
    // data source, keeps its stored value.
    c.lastError = std::nullopt;
    c.updatedAt = now;
    ex.update(c, "asset_id = ?", {assetId});
}

void QuoteSyncStateDao::updateAfterFailure(Executor& ex, const std::string& assetId, const std::string& message) const {
    const SqlValue now = codec::toSql(clock_.nowUtc());
    // In the SET part a bare error_count is the stored value and excluded holds the offered one: a
    // new row takes the 1 from VALUES, a row at 1 goes to 2. created_at is not in SET, so it
    // survives.
    const auto rows = ex.select(std::string(kInsertColumns) +
                                    "VALUES (?, NULL, NULL, '', 80, 1, ?, NULL, ?, ?) ON CONFLICT (asset_id) DO UPDATE "
                                    "SET error_count = error_count + 1, last_error = excluded.last_error, "
                                    "updated_at = excluded.updated_at RETURNING error_count",
                                {assetId, message, now, now});
    // The statement runs as a select for its RETURNING row and passes no table there, so the
    // change is reported by hand.
    ex.markUpdated(QuoteSyncStateRecordsTable::info().name(), UpdateKind::Any);
    const std::int64_t count = rows.empty() ? 0 : rows.front().at(0).toInt();
    db_.log().warning("行情同步失败 | asset=" + assetId + " | 次数=" + intText(count) + " | " + message);
}

void QuoteSyncStateDao::setDataSource(Executor& ex, const std::string& assetId, const std::string& source) const {
    const SqlValue now = codec::toSql(clock_.nowUtc());
    // The time is bound twice, for created_at and updated_at; on a conflict only the second is
    // used.
    ex.execute(std::string(kInsertColumns) +
                   "VALUES (?, NULL, NULL, ?, 80, 0, NULL, NULL, ?, ?) ON CONFLICT (asset_id) DO UPDATE "
                   "SET data_source = excluded.data_source, updated_at = excluded.updated_at",
               {assetId, source, now, now}, {{QuoteSyncStateRecordsTable::info().name(), UpdateKind::Any}});
}

void QuoteSyncStateDao::markProfileEnriched(Executor& ex, const std::string& assetId) const {
    const SqlValue now = codec::toSql(clock_.nowUtc());
    ex.execute(std::string(kInsertColumns) +
                   "VALUES (?, NULL, NULL, '', 80, 0, NULL, ?, ?, ?) ON CONFLICT (asset_id) DO UPDATE "
                   "SET profile_enriched_at = excluded.profile_enriched_at, updated_at = excluded.updated_at",
               {assetId, now, now, now}, {{QuoteSyncStateRecordsTable::info().name(), UpdateKind::Any}});
}

}  // namespace qv::db
