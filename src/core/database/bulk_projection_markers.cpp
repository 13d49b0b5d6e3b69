#include "core/database/bulk_projection_markers.h"

#include "core/database/executor.h"
#include "core/database/projection_triggers.h"

#include <limits>

namespace qv::db {

namespace {

const char* triggerOf(BulkProjectionMarkers::List list) {
    return list == BulkProjectionMarkers::List::activities ? "projection_activity_insert" : "projection_quote_insert";
}

const char* tableOf(BulkProjectionMarkers::List list) {
    return list == BulkProjectionMarkers::List::activities ? "activity_records" : "quote_records";
}

// The Unix seconds of the local midnight of `x`, as the triggers take it.
std::string dayOf(const std::string& x) {
    return "coalesce(CAST(strftime('%s', date(" + x + ", 'unixepoch', 'localtime'), 'utc') AS INTEGER), 0)";
}

// `rows` gives (scope, dirty_from, writes): one upsert per write, folded into one.
std::string upsert(const std::string& rows, bool full) {
    return "INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) SELECT scope, dirty_from, "
           "writes, " +
           std::string(kSqlNowSeconds) + " FROM (" + rows +
           ") WHERE true ON CONFLICT (scope) DO UPDATE SET dirty_from = " +
           (full ? std::string("0")
                 : std::string("min(coalesce(projection_state_records.dirty_from, excluded.dirty_from), "
                               "excluded.dirty_from)")) +
           ", version = projection_state_records.version + excluded.version, updated_at = excluded.updated_at";
}

// The condition that row `alias` is one the markers are taken from (?1: the first new rowid), after `join`.
std::string counted(const std::string& alias, bool appended, const char* join) {
    return appended ? std::string(join) + alias + ".rowid >= ?1" : std::string();
}

std::vector<std::string> activityMarkers(bool appended) {
    // Each row marks its account from its day; each row of a transfer group also marks, once per account and
    // day, the rows of the group in other accounts written before it; a split marks its asset from the start.
    // The earliest local day of an account is taken only among its rows within two days of its earliest
    // instant: a later instant never has an earlier local day (no offset changes by a day), an earlier one
    // can (a clock set back across midnight), and the day of every row would cost a time zone lookup each.
    return {
        upsert("SELECT g.account_id AS scope, (SELECT min(" + dayOf("p.activity_date") +
                   ") FROM activity_records p WHERE p.account_id IS g.account_id" + counted("p", appended, " AND ") +
                   " AND (p.activity_date IS NULL OR p.activity_date < g.first + 172800)) AS dirty_from, "
                   "g.writes AS writes FROM (SELECT account_id, min(activity_date) AS first, count(*) AS writes "
                   "FROM activity_records" +
                   counted("activity_records", appended, " WHERE ") + " GROUP BY account_id) g",
               false),
        upsert("SELECT account_id AS scope, min(day) AS dirty_from, count(*) AS writes FROM (SELECT DISTINCT "
               "n.rowid, p.account_id, " +
                   dayOf("p.activity_date") +
                   " AS day FROM activity_records n JOIN activity_records p ON p.source_group_id = "
                   "n.source_group_id AND p.account_id <> n.account_id AND p.rowid < n.rowid WHERE "
                   "n.source_group_id IS NOT NULL AND n.source_group_id <> ''" +
                   counted("n", appended, " AND ") + ") GROUP BY account_id",
               false),
        // The new rows by their rowids: the asset index would visit every stored row with an asset.
        upsert("SELECT 'a:' || asset_id AS scope, 0 AS dirty_from, count(*) AS writes FROM activity_records" +
                   std::string(appended ? " NOT INDEXED" : "") +
                   " WHERE asset_id IS NOT NULL AND lower(coalesce(nullif(trim(activity_type_override), ''), type)) "
                   "= 'split'" +
                   counted("activity_records", appended, " AND ") + " GROUP BY asset_id",
               true)};
}

std::vector<std::string> quoteMarkers(bool appended) {
    // Each quote marks its asset's quotes ("fx:" for an exchange rate) from its day.
    return {
        upsert("SELECT (CASE WHEN (SELECT lower(a.instrument_type) FROM asset_records a WHERE a.id = "
               "q.asset_id) = 'fx' THEN 'fx:' ELSE 'q:' END || q.asset_id) AS scope, min(" +
                   dayOf("q.day") + ") AS dirty_from, count(*) AS writes FROM quote_records q" +
                   counted("q", appended, " WHERE ") + " GROUP BY q.asset_id",
               false)};
}

}  // namespace

BulkProjectionMarkers::BulkProjectionMarkers(Executor& ex, std::initializer_list<List> lists, Rows rows) : ex_(ex) {
    for (const List list : lists) {
        const auto sql = ex.selectValue("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?",
                                        {std::string(triggerOf(list))});
        if (!sql) continue;
        std::optional<std::int64_t> from;
        if (rows == Rows::appended) {
            const auto last = ex.selectValue(std::string("SELECT max(rowid) FROM ") + tableOf(list));
            if (!last || last->isNull()) {
                from = std::numeric_limits<std::int64_t>::min();
            } else {
                const std::int64_t largest = last->toInt();
                if (largest == std::numeric_limits<std::int64_t>::max()) continue;
                from = largest + 1;
            }
        }
        held_.push_back({list, sql->toText(), from});
        ex.execute(std::string("DROP TRIGGER ") + triggerOf(list));
    }
}

void BulkProjectionMarkers::finish() {
    for (const auto& held : held_) {
        ex_.execute(held.sql);
        const bool appended = held.from.has_value();
        const SqlArgs args = appended ? SqlArgs{*held.from} : SqlArgs{};
        for (const auto& statement : held.list == List::activities ? activityMarkers(appended) : quoteMarkers(appended))
            ex_.execute(statement, args);
    }
    held_.clear();
}

}  // namespace qv::db
