// The marker operations of ProjectionRepository.

#include <algorithm>
#include <string_view>

#include "core/database/app_database.h"
#include "core/database/result_row.h"
#include "core/database/tables/projection_state_records.h"
#include "core/database/value_codec.h"
#include "core/time/clock.h"
#include "portfolio/data/projection_repository.h"

namespace qv {

namespace {

// The first call inserts "@all" at version 1; later calls keep the earlier day and raise the
// version even when the day does not move, so a run holding the old version cannot consume the new
// change. Stored 0 at version 1, marked again with 1704067200, becomes 0 at version 2. The
// coalesce is needed because SQLite's two-argument min gives NULL when either side is NULL.
constexpr std::string_view kMarkDirtySql =
    "INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) VALUES ('@all', ?, 1, "
    "CAST(strftime('%s', 'now') AS INTEGER)) ON CONFLICT (scope) DO UPDATE SET dirty_from = "
    "min(coalesce(projection_state_records.dirty_from, excluded.dirty_from), excluded.dirty_from), version = "
    "projection_state_records.version + 1, updated_at = excluded.updated_at";
// A row raised since it was read has a higher version, matches nothing here and stays pending.
constexpr std::string_view kDeleteMarkerSql = "DELETE FROM projection_state_records WHERE scope = ? AND version = ?";
// Updates instead of deleting, so that the row's activity_issues survive. The version is left as
// it is, not reset.
constexpr std::string_view kClearAccountMarkerSql =
    "UPDATE projection_state_records SET dirty_from = NULL, failed_version = 0, updated_at = "
    "CAST(strftime('%s', 'now') AS INTEGER) WHERE scope = ? AND version = ?";
// Leaves dirty_from alone, which keeps the marker pending. A row already cleared has no dirty day
// and is not recorded as failed.
constexpr std::string_view kFailMarkerSql =
    "UPDATE projection_state_records SET failed_version = version WHERE scope = ? AND version = ? AND dirty_from "
    "IS NOT NULL";

// Goes with each marker write to name the changed table. The "@read" statements leave it out on
// purpose.
const std::initializer_list<db::TableUpdate> kStateWritten = {{"projection_state_records", db::UpdateKind::Any}};

// Scopes whose rows exist only as markers; any other scope is an account row that also carries issues.
bool isMarkerOnlyScope(const std::string& scope) {
    // Decides by prefix alone, case included: "a:X" is deleted when consumed, "A1" is cleared and
    // kept.
    return scope.starts_with("@") || scope.starts_with("a:") || scope.starts_with("q:") || scope.starts_with("fx:");
}

// Takes the day from local fields, so 0 is 31 December 1969 west of UTC. The year test folds that,
// and every later day of 1970, into the epoch; the marker can only start earlier by it, not later.
LocalDate markerDay(std::int64_t unixSeconds) {
    const DateTime stored = DateTime::fromUnixSeconds(unixSeconds, false);
    if (stored.year() <= 1970) return kProjectionEpoch;
    return LocalDate::fromEpochDay(stored.epochDay());
}

}  // namespace

// The task uses `this`, so it also captures hold, which keeps a shared repository alive until the
// task has run. The other queued overloads do the same.
QFuture<void> ProjectionRepository::markDirty(DateTime from) {
    return db_.run([this, hold = hold(), from](db::Executor& ex) { markDirty(ex, from); });
}

void ProjectionRepository::markDirty(db::Executor& ex, const DateTime& from) {
    ex.execute(kMarkDirtySql, {db::SqlValue(from.toUnixSeconds())}, kStateWritten);
}

QFuture<std::vector<ProjectionMarker>> ProjectionRepository::pendingMarkers() {
    return db_.run([this, hold = hold()](db::Executor& ex) { return pendingMarkers(ex); });
}

// The cache row can carry a dirty day of its own, hence its exclusion by name; "@read" drops out
// because its day is NULL. This read may also write, see below.
std::vector<ProjectionMarker> ProjectionRepository::pendingMarkers(db::Executor& ex) {
    std::vector<ProjectionMarker> out;
    for (const auto& row : ex.select("SELECT scope, dirty_from, version FROM projection_state_records WHERE "
                                     "dirty_from IS NOT NULL AND scope <> '@cache'")) {
        ProjectionMarker m;
        m.scope = row.at(0).toText();
        m.dirtyFrom = markerDay(row.at(1).toInt());
        m.version = row.at(2).toInt();
        out.push_back(std::move(m));
    }
    // From now on a new account raises the "@all" read here, so that this read cannot consume it
    // (see projection_triggers.h). Not a marker: nobody is told.
    if (std::any_of(out.begin(), out.end(), [](const ProjectionMarker& m) { return m.isAll(); })) {
        // Repeated reads leave the one existing row as it is.
        ex.execute("INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) VALUES ('@read', "
                   "NULL, 0, CAST(strftime('%s', 'now') AS INTEGER)) ON CONFLICT (scope) DO NOTHING");
    }
    return out;
}

QFuture<void> ProjectionRepository::consumeMarkers(std::vector<ProjectionMarker> markers) {
    return db_.run(
        [this, hold = hold(), markers = std::move(markers)](db::Executor& ex) { consumeMarkers(ex, markers); });
}

// A marker changed since the read is passed over silently: no row matches its old version.
void ProjectionRepository::consumeMarkers(db::Executor& ex, const std::vector<ProjectionMarker>& markers) {
    if (markers.empty()) return;
    // The "@read" deletion must come after the loop, as it looks at whether "@all" survived. If
    // "@all" was read at version 1 but is now at 2, both rows stay; sharing a transaction keeps
    // the two in step.
    ex.transaction([&] {
        for (const ProjectionMarker& m : markers) {
            ex.execute(isMarkerOnlyScope(m.scope) ? kDeleteMarkerSql : kClearAccountMarkerSql,
                       {db::SqlValue(m.scope), db::SqlValue(m.version)}, kStateWritten);
        }
        // Once no "@all" is left, the next one starts unread.
        ex.execute(
            "DELETE FROM projection_state_records WHERE scope = '@read' AND NOT EXISTS (SELECT 1 FROM "
            "projection_state_records WHERE scope = '@all')");
    });
}

QFuture<void> ProjectionRepository::recordFailedMarkers(std::vector<ProjectionMarker> markers) {
    return db_.run(
        [this, hold = hold(), markers = std::move(markers)](db::Executor& ex) { recordFailedMarkers(ex, markers); });
}

// Once recorded, failed_version equals version; a later change raises version alone, so the two
// differ again.
void ProjectionRepository::recordFailedMarkers(db::Executor& ex, const std::vector<ProjectionMarker>& markers) {
    if (markers.empty()) return;
    ex.transaction([&] {
        for (const ProjectionMarker& m : markers) {
            ex.execute(kFailMarkerSql, {db::SqlValue(m.scope), db::SqlValue(m.version)}, kStateWritten);
        }
    });
}

QFuture<void> ProjectionRepository::saveFailure(std::int64_t generation, std::string message) {
    return db_.run([this, hold = hold(), generation, message = std::move(message)](db::Executor& ex) {
        saveFailure(ex, generation, message);
    });
}

void ProjectionRepository::saveFailure(db::Executor& ex, std::int64_t generation, const std::string& message) {
    // Read first, because the row is written back whole: every stored value not carried over below
    // would be lost. Without a row the version is 0 and the texts are null.
    const auto stored = state(ex);
    ProjectionStateRecordsCompanion c;
    c.scope = std::string("@cache");
    c.dirtyFrom = stored ? stored->dirtyFrom : std::nullopt;
    c.version = stored ? stored->version : std::int64_t{0};
    // Only the failed side moves: a good cache at version 3 with a failed generation 5 ends as
    // version 3, failed version 5.
    c.failedVersion = generation;
    c.activityIssues = stored ? stored->activityIssues : std::nullopt;
    c.lastError = message;
    c.snapshotJson = stored ? stored->snapshotJson : std::nullopt;
    c.fingerprint = stored ? stored->fingerprint : std::nullopt;
    // Comes from the injected clock, whereas the marker statements use SQLite's own time.
    c.updatedAt = clock_.nowUtc();
    ex.upsert(c);
}

QFuture<void> ProjectionRepository::clear() {
    return db_.transaction([this, hold = hold()](db::Executor& ex) { clear(ex); });
}

// All or nothing: a half-emptied cache would leave valuations that no longer match the state row.
void ProjectionRepository::clear(db::Executor& ex) {
    ex.transaction([&] {
        ex.execute("DELETE FROM daily_account_valuation_records", {},
                   {{"daily_account_valuation_records", db::UpdateKind::Delete}});
        // Takes the cache row, the markers, "@read" and the account rows with their issues.
        ex.execute("DELETE FROM projection_state_records", {}, {{"projection_state_records", db::UpdateKind::Delete}});
        ex.execute("DELETE FROM lot_disposal_records", {}, {{"lot_disposal_records", db::UpdateKind::Delete}});
        ex.execute("DELETE FROM lot_records", {}, {{"lot_records", db::UpdateKind::Delete}});
        ex.execute("DELETE FROM projection_keyframe_records", {},
                   {{"projection_keyframe_records", db::UpdateKind::Delete}});
        ex.execute("DELETE FROM projection_snapshot_records", {},
                   {{"projection_snapshot_records", db::UpdateKind::Delete}});
    });
}

QFuture<void> ProjectionRepository::rebuild() {
    return db_.transaction([this, hold = hold()](db::Executor& ex) { rebuild(ex); });
}

void ProjectionRepository::rebuild(db::Executor& ex) {
    ex.transaction([&] {
        // Must precede the marking, since it deletes "@all" too. The new marker therefore starts
        // again at version 1.
        clear(ex);
        // This is second 0, which markerDay turns into the epoch in every zone.
        markDirty(ex, DateTime::utc(1970, 1, 1));
    });
}

QFuture<std::optional<ProjectionStateRecord>> ProjectionRepository::state() {
    return db_.run([this, hold = hold()](db::Executor& ex) { return state(ex); });
}

// Loads the long texts as well; saveFailure needs them to write them back.
std::optional<ProjectionStateRecord> ProjectionRepository::state(db::Executor& ex) {
    return ex.selectOne<ProjectionStateRecord>("WHERE scope = ?", {db::SqlValue(std::string("@cache"))});
}

// The record's snapshotJson and activityIssues stay unset whether or not the row has them, so it
// must not be written back or used to tell if a projection exists.
std::optional<ProjectionStateRecord> ProjectionRepository::status(db::Executor& ex) {
    using db::codec::Tag;
    const auto rows = ex.select(
        "SELECT dirty_from, version, failed_version, last_error, fingerprint, updated_at "
        "FROM projection_state_records WHERE scope = ?",
        {db::SqlValue(std::string("@cache"))});
    if (rows.empty()) return std::nullopt;
    const db::ResultRow& row = rows.front();
    ProjectionStateRecord r;
    r.scope = "@cache";
    // Columns are read by position, so the indexes must follow the order of the SELECT list.
    // Nullable columns are tested first and stay unset when NULL.
    if (!row.at(0).isNull()) r.dirtyFrom = db::codec::fromSql(Tag<DateTime>{}, row.at(0));
    r.version = db::codec::fromSql(Tag<std::int64_t>{}, row.at(1));
    r.failedVersion = db::codec::fromSql(Tag<std::int64_t>{}, row.at(2));
    if (!row.at(3).isNull()) r.lastError = db::codec::fromSql(Tag<std::string>{}, row.at(3));
    if (!row.at(4).isNull()) r.fingerprint = db::codec::fromSql(Tag<std::string>{}, row.at(4));
    r.updatedAt = db::codec::fromSql(Tag<DateTime>{}, row.at(5));
    return r;
}

}  // namespace qv
